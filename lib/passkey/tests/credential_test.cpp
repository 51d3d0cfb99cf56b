/*
 * Checks credentials and assertions at three levels: exact bytes for the client data, the CBOR
 * writer and a credential made from a fixed key; sizes and structure for random keys; and
 * acceptance by outside programs, the openssl tool for the key document and a Python peer for the
 * whole exchange. Random results cannot be compared with fixed text, so the byte-exact layout test
 * loads its key from a file. Errors' texts and SHA-256 are covered at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::passkey {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string hex(std::span<const std::uint8_t> b) {
  return base::to_hex(b);
}

TEST(ClientData, ExactText) {
  struct Case {
    const char* name;
    bool create;
    std::string origin;
    std::optional<std::string> top;
    std::string want;
  };
  const Case cases[] = {
      {"sign-in", false, "https://example.com", std::nullopt,
       R"({"type":"webauthn.get","challenge":"YWJj","origin":"https://example.com","crossOrigin":false})"},
      {"creation in a frame", true, "https://pay.example.com", "https://shop.example.org",
       R"({"type":"webauthn.create","challenge":"YWJj","origin":"https://pay.example.com",)"
       R"("crossOrigin":true,"topOrigin":"https://shop.example.org"})"},
      {"escapes", false, std::string("a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 17), "\x0b",
       "{\"type\":\"webauthn.get\",\"challenge\":\"YWJj\",\"origin\":"
       "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\","
       "\"crossOrigin\":true,\"topOrigin\":\"\\u000b\"}"},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    const auto top = c.top ? std::optional<std::string_view>(*c.top) : std::nullopt;
    EXPECT_EQ(webauthn::client_data_json(c.create, bytes("abc"), c.origin, top), c.want) << c.name;
  }
}

TEST(Cbor, Heads) {
  struct Case {
    key::Cbor value;
    const char* want;
  };
  // The integers sit on both sides of each change of head size: 23 and 24, 255 and 256, 65535 and
  // 65536, and the 32-bit limit. Negative ones change one step later, at -24 and -25, because -1 -
  // n is what gets stored. The smallest `int64_t` shows that this does not overflow.
  const Case cases[] = {
      {key::Cbor::integer(0), "00"},
      {key::Cbor::integer(23), "17"},
      {key::Cbor::integer(24), "1818"},
      {key::Cbor::integer(255), "18ff"},
      {key::Cbor::integer(256), "190100"},
      {key::Cbor::integer(65535), "19ffff"},
      {key::Cbor::integer(65536), "1a00010000"},
      {key::Cbor::integer(4294967295), "1affffffff"},
      {key::Cbor::integer(4294967296), "1b0000000100000000"},
      {key::Cbor::integer(std::numeric_limits<std::int64_t>::max()), "1b7fffffffffffffff"},
      {key::Cbor::integer(-1), "20"},
      {key::Cbor::integer(-7), "26"},
      {key::Cbor::integer(-24), "37"},
      {key::Cbor::integer(-25), "3818"},
      {key::Cbor::integer(std::numeric_limits<std::int64_t>::min()), "3b7fffffffffffffff"},
      {key::Cbor::bytes({}), "40"},
      {key::Cbor::bytes(bytes("abc")), "43616263"},
      {key::Cbor::text("none"), "646e6f6e65"},
      {key::Cbor::text("\xC3\xA9"), "62c3a9"},
      {key::Cbor::map({}), "a0"},
      // Maps keep the order given.
      {key::Cbor::map({{key::Cbor::integer(3), key::Cbor::integer(-7)},
                       {key::Cbor::integer(1), key::Cbor::map({})}}),
       "a20326"
       "01a0"},
  };
  for (const auto& c : cases) {
    // The byte already in the buffer must survive, as nested values rely on `encode` appending.
    Bytes out = {0xEE};  // appends
    c.value.encode(out);
    EXPECT_EQ(hex(out), std::string("ee") + c.want);
  }
  Bytes out;
  // Major types that `Cbor` itself does not produce: 7 << 5 is 0xE0, and with 24 in the low bits
  // 0xF8.
  key::cbor_head(out, 7, 24);
  key::cbor_head(out, 4, 1000);
  EXPECT_EQ(hex(out),
            "f81899"
            "03e8");
}

// The first bytes of every new key's document, up to the private scalar; then, after the
// scalar, the public point's BIT STRING header.
constexpr std::string_view kPkcs8Head =
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420";
// 0xA1 is the context tag [1] and 0x44 its 68 bytes: a BIT STRING tag, its length 0x42, and 66
// bytes of content, namely a zero count of unused bits and the 65-byte point.
constexpr std::string_view kPointHead = "a144034200";

TEST(Credential, NewKeyIsThe138BytePkcs8Form) {
  auto key = key::generate_key();
  ASSERT_TRUE(key) << to_string(key.error());
  const auto& der = key->pkcs8();
  // The parts add up to the whole document: 36 bytes of head, 32 of private scalar, 5 of point
  // header and 65 of point make 138. The scalar is random and is left to the openssl check.
  ASSERT_EQ(der.size(), key::kPkcs8Size);
  EXPECT_EQ(hex(std::span(der).first(36)), kPkcs8Head);
  EXPECT_EQ(hex(std::span(der).subspan(68, 5)), kPointHead);
  EXPECT_EQ(hex(std::span(der).subspan(73)), hex(key->public_point()));

  testing::TempDir dir;
  const auto path = dir.path() / "key.der";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  const auto out = testing::run_program(
      {"openssl", "pkey", "-inform", "DER", "-in", path.string(), "-noout", "-check"});
  EXPECT_TRUE(out.exited_zero) << out.text;

  // Two equal keys would mean that the generator is not random.
  auto again = key::generate_key();
  ASSERT_TRUE(again);
  EXPECT_NE(again->public_point(), key->public_point());
}

TEST(Credential, IdsAreSixteenFreshBytes) {
  auto a = key::new_credential_id();
  auto b = key::new_credential_id();
  // Both are checked before either is dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);
}

// A relying party's view: python-fido2 parses the attestation object and verifies the assertion.
TEST(Credential, RelyingPartyAcceptsCredentialAndAssertion) {
  auto key = key::generate_key();
  ASSERT_TRUE(key);
  auto id = key::new_credential_id();
  ASSERT_TRUE(id);
  const std::string origin = "https://login.example.com";
  // The host is a sub-domain of the rp id, so the later steps run with an rp id that differs from
  // the host.
  const auto rp = webauthn::check_origin(origin, "example.com");
  ASSERT_TRUE(rp);
  const auto created =
      key::create_credential(*key, *id, *rp, origin, std::nullopt, bytes("create challenge"));
  // 148 is 55 fixed bytes, the 16-byte id and the 77-byte COSE key. The attestation object adds
  // 30: map head 1, "fmt" 4, "none" 5, "attStmt" 8, empty map 1, "authData" 9 and a two-byte
  // length.
  EXPECT_EQ(created.authenticator_data.size(), 148u);
  EXPECT_EQ(created.attestation_object.size(), 178u);
  EXPECT_EQ(created.public_key_der.size(), 91u);
  EXPECT_EQ(created.client_data_json,
            webauthn::client_data_json(true, bytes("create challenge"), origin, std::nullopt));
  // The authenticator data closes the attestation object.
  EXPECT_TRUE(std::equal(created.authenticator_data.begin(), created.authenticator_data.end(),
                         created.attestation_object.end() - 148));

  // Signing with the key as stored, as a sign-in does.
  auto stored = key::load_key(key->pkcs8());
  ASSERT_TRUE(stored);
  const auto assertion =
      webauthn::sign_assertion(*stored, *rp, origin, std::nullopt, bytes("get challenge"));
  ASSERT_TRUE(assertion) << to_string(assertion.error());
  ASSERT_EQ(assertion->authenticator_data.size(), 37u);
  // The flags without the attested-data bit, then the four counter bytes. Creation has 5d in the
  // same place.
  EXPECT_EQ(hex(std::span(assertion->authenticator_data).last(5)), "1d00000000");
  // An upper bound, since DER lengths vary: each number takes at most 33 bytes and a two-byte
  // header, and the outer SEQUENCE, tag 0x30, adds two more.
  EXPECT_LE(assertion->signature.size(), 72u);
  EXPECT_EQ(assertion->signature.front(), 0x30);

  // The script takes its arguments by position, so this order has to match what it reads.
  const auto out = testing::run_program({
      "/usr/bin/python3",
      std::string(TOVARN_TEST_DIR) + "/webauthn_peer.py",
      hex(created.attestation_object),
      hex(created.public_key_der),
      hex(*id),
      hex(bytes(created.client_data_json)),
      hex(assertion->authenticator_data),
      hex(bytes(assertion->client_data_json)),
      hex(assertion->signature),
      *rp,
      origin,
  });
  EXPECT_TRUE(out.exited_zero) << out.text;
  EXPECT_EQ(out.text, "ok\n");
}

TEST(Credential, LayoutForAFixedKey) {
  std::ifstream in(std::string(TOVARN_TEST_DATA) + "/p256.pk8", std::ios::binary);
  const Bytes der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto key = key::load_key(der);
  ASSERT_TRUE(key);
  // Parentheses matter here: braces would make a vector of the two bytes 16 and 0xAB.
  const Bytes id(16, 0xAB);
  const auto c = key::create_credential(*key, id, "example.com", "https://example.com",
                                        "https://top.example", bytes("abc"));
  // In hex the point starts with "04", so X is the 64 characters from 2 and Y the 64 from 66.
  const auto point = hex(key->public_point());
  const auto rp_hash = hex(webauthn::sha256(bytes("example.com")));
  // In order: rp id hash, flags, counter, 16 zero bytes of AAGUID, id length, id, then the COSE
  // key. "a5" opens a map of five pairs, "0102", "0326" and "2001" are the small ones, and
  // "215820" is label -2 followed by the head of a 32-byte string.
  const std::string auth = rp_hash + "5d" + "00000000" + std::string(32, '0') + "0010" + hex(id) +
                           "a5010203262001" + "215820" + point.substr(2, 64) + "225820" +
                           point.substr(66, 64);
  EXPECT_EQ(hex(c.authenticator_data), auth);
  // "5894" is the head of a byte string of 0x94 = 148 bytes, the length of `auth`; an id of
  // another length would change it.
  EXPECT_EQ(hex(c.attestation_object),
            "a3"
            "63666d74"
            "646e6f6e65"
            "6761747453746d74"
            "a0"
            "68"
            "6175746844617461"
            "5894" +
                auth);
  EXPECT_EQ(hex(c.public_key_der), "3059301306072a8648ce3d020106082a8648ce3d030107034200" + point);
  EXPECT_NE(c.client_data_json.find(R"("crossOrigin":true,"topOrigin":"https://top.example")"),
            std::string::npos);
}

TEST(PasskeyError, Texts) {
  struct Case {
    PasskeyError error;
    const char* want;
  };
  const Case cases[] = {
      {PasskeyError::Random{}, "could not read random bytes"},
      {PasskeyError::KeyLoad{"wrong tag"}, "the passkey's key does not load: wrong tag"},
      {PasskeyError::Sign{}, "could not sign with the passkey"},
      {PasskeyError::NotHere{"not https"}, "passkeys do not work here: not https"},
      {PasskeyError::WrongRp{"https://Example.com", "ample.com"},
       "https://Example.com may not use passkeys of ample.com"},
  };
  // Compares the whole error chain, so a cause reported beside the text, repeating its reason,
  // would fail here.
  for (const auto& c : cases) EXPECT_EQ(base::error_chain(c.error), c.want);
}

TEST(Sha256, KnownDigests) {
  // The empty span also covers an input without any data behind it.
  EXPECT_EQ(hex(webauthn::sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(webauthn::sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tovarn::passkey
