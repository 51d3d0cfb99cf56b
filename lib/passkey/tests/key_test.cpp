#include "tovarn/passkey/key.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/testing/program.hpp"

namespace tovarn::passkey::key {
namespace {

std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(TOVARN_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoadKey, TakesP256Pkcs8AndKeepsItsBytes) {
  for (const char* name : {"p256.pk8", "p256_no_public.pk8", "p256_compressed.pk8"}) {
    const auto der = fixture(name);
    auto key = load_key(der);
    ASSERT_TRUE(key) << name << ": " << to_string(key.error());
    EXPECT_EQ(std::vector<std::uint8_t>(key->pkcs8().begin(), key->pkcs8().end()), der) << name;
    EXPECT_EQ(key->public_point()[0], 0x04) << name;
  }
  // Without the public point, or with it compressed, the same key gives the same point.
  const auto point = load_key(fixture("p256.pk8"))->public_point();
  EXPECT_EQ(load_key(fixture("p256_no_public.pk8"))->public_point(), point);
  EXPECT_EQ(load_key(fixture("p256_compressed.pk8"))->public_point(), point);
}

TEST(LoadKey, RefusesOtherDocumentsWithAReason) {
  auto with_trailer = fixture("p256.pk8");
  with_trailer.push_back(0);
  auto truncated = fixture("p256.pk8");
  truncated.pop_back();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
    std::string reason;  // empty: the parser's own
  };
  const Case cases[] = {
      {"P-384", fixture("p384.pk8"), "not a P-256 key"},
      {"Ed25519", fixture("ed25519.pk8"), "not an EC key"},
      {"traditional form", fixture("p256_traditional.der"), ""},
      {"truncated", truncated, ""},
      {"bytes after it", with_trailer, "bytes after the key"},
      {"empty", {}, ""},
      {"garbage", {1, 2, 3, 4}, ""},
  };
  for (const auto& c : cases) {
    const auto key = load_key(c.der);
    ASSERT_FALSE(key) << c.name;
    const auto* load = key.error().get_if<PasskeyError::KeyLoad>();
    ASSERT_NE(load, nullptr) << c.name;
    EXPECT_FALSE(load->reason.empty()) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(load->reason, c.reason) << c.name;
    }
    EXPECT_EQ(to_string(key.error()), "the passkey's key does not load: " + load->reason) << c.name;
  }
}

// openssl's own reading of the public point, as the last 65 bytes of SubjectPublicKeyInfo.
TEST(LoadKey, PublicPointAgreesWithOpenssl) {
  for (const char* name : {"p256.pk8", "p256_no_public.pk8"}) {
    const auto out =
        testing::run_program({"sh", "-c",
                              "openssl pkey -inform DER -in '" + std::string(TOVARN_TEST_DATA) +
                                  "/" + name + "' -pubout -outform DER | od -An -v -tx1"});
    ASSERT_TRUE(out.exited_zero) << out.text;
    std::string hex;
    for (const char c : out.text)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    ASSERT_EQ(hex.size(), 182u) << name;
    const auto key = load_key(fixture(name));
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(base::to_hex(key->public_point()), hex.substr(52)) << name;
  }
}

// Variants of the 138-byte document: its private scalar starts at byte 36 and its public point
// at byte 73.
TEST(LoadKey, DocumentsChangedByHand) {
  const auto base = fixture("p256.pk8");
  ASSERT_EQ(base.size(), 138u);
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    auto der = base;
    der[at] = value;
    return der;
  };
  // The same key with the curve named again inside the ECPrivateKey, as RFC 5915 allows.
  const auto with_parameters = [&](std::uint8_t last_oid_byte) {
    std::vector<std::uint8_t> der = {0x30, 0x81, 0x93};
    der.insert(der.end(), base.begin() + 3, base.begin() + 27);
    const std::vector<std::uint8_t> middle = {0x04, 0x79, 0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
    der.insert(der.end(), middle.begin(), middle.end());
    der.insert(der.end(), base.begin() + 36, base.begin() + 68);
    const std::vector<std::uint8_t> parameters = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                                  0x48, 0xCE, 0x3D, 0x03, 0x01, last_oid_byte};
    der.insert(der.end(), parameters.begin(), parameters.end());
    der.insert(der.end(), base.begin() + 68, base.end());
    return der;
  };
  const auto point = load_key(base)->public_point();
  auto loaded = load_key(with_parameters(0x07));
  ASSERT_TRUE(loaded) << to_string(loaded.error());
  EXPECT_EQ(loaded->public_point(), point);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
    std::string reason;  // empty: OpenSSL's own
  };
  const Case cases[] = {
      {"another curve in the algorithm", changed(26, 0x01), "not a P-256 key"},
      {"another curve inside", with_parameters(0x01), "not a P-256 key"},
      {"ECPrivateKey version 2", changed(33, 0x02), "malformed EC private key"},
      {"scalar of 33 bytes", changed(35, 0x21), "malformed EC private key"},
      {"unused bits in the point", changed(72, 0x01), "malformed EC private key"},
      {"point off the curve", changed(137, base[137] ^ 1), ""},
      {"compressed point tag on 65 bytes", changed(73, 0x02), ""},
  };
  for (const auto& c : cases) {
    const auto key = load_key(c.der);
    ASSERT_FALSE(key) << c.name;
    const auto* load = key.error().get_if<PasskeyError::KeyLoad>();
    ASSERT_NE(load, nullptr) << c.name;
    EXPECT_FALSE(load->reason.empty()) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(load->reason, c.reason) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovarn::passkey::key
