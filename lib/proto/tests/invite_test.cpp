/*
 * Checks invite codes in both directions: an Invite is written out as a prefix and base32 text,
 * parsed back and compared, and damaged or foreign texts must each give their own error. sample()
 * and code_of() make good codes, while code_of_payload() wraps bytes that may not be a proper
 * invite at all. The base32 layer is also compared with the coreutils program, so an encoder and
 * decoder that were wrong in the same way would not pass.
 */
#include "tovarn/proto/invite.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {
namespace {

Invite sample(std::string address = "192.168.1.10:9000", std::string name = "Home server") {
  Invite invite{std::move(address), std::move(name), {}, {}};
  // The key's bytes run from 200 to 231 and the secret's from 0 to 255 in steps of 17, so swapped
  // or shifted bytes change the result.
  for (std::size_t i = 0; i < 32; ++i)
    invite.server_key.bytes[i] = static_cast<std::uint8_t>(200 + i);
  for (std::size_t i = 0; i < 16; ++i) invite.secret.mut()[i] = static_cast<std::uint8_t>(i * 17);
  return invite;
}

std::string code_of(const Invite& invite) {
  base::SecretString code;
  invite.fmt(code);
  // Copied out of the SecretString into a plain string that the tests can cut and compare.
  return std::string(code.view());
}

// The code of an arbitrary payload.
std::string code_of_payload(const wire::Bytes& payload) {
  // Goes around Invite::fmt, so payloads that are cut, extended or of another version can be given
  // a valid outer form.
  return std::string(invite::kPrefix) + std::string(invite::base32_encode(payload).view());
}

TEST(Invite, RoundTripsAndHasTheLengthOfItsPayload) {
  for (const auto& invite :
       {sample(), sample("vault.example.org", ""), sample("[::1]:7710", "Ünïcode")}) {
    SCOPED_TRACE(invite.address);
    auto code = code_of(invite);
    EXPECT_TRUE(code.starts_with("tovarn1-"));
    // The fixed part is the version (1), two text lengths (4 each), the key (32) and the secret
    // (16). Texts count in UTF-8 bytes, not in characters.
    std::size_t payload = 57 + invite.address.size() + invite.name.size();
    // Eight characters of prefix, then the payload's bits divided by five and rounded up. The
    // first sample has 57 + 17 + 11 = 85 bytes, so 680 bits, 136 characters and a code of 144.
    EXPECT_EQ(code.size(), 8 + (8 * payload + 4) / 5);
    auto parsed = Invite::parse(code);
    ASSERT_TRUE(parsed) << to_string(parsed.error());
    EXPECT_EQ(*parsed, invite);
  }
}

TEST(Invite, WhiteSpaceAndCapitalsAnywhereAreIgnored) {
  auto invite = sample();
  auto code = code_of(invite);
  std::string upper;
  // Only letters change: the digits and the dash have no capital form.
  for (char c : code) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // Broken into groups and lines, with spaces, tabs, a no-break space and an ideographic space,
  // also inside the prefix.
  std::string spread = "  " + code.substr(0, 3) + "\t" + code.substr(3, 5) + "\n";
  // Starts after the prefix. Offset 8 is followed by a no-break space, 12 by a line break and 20
  // by the ideographic space, so each separator gets used.
  for (std::size_t at = 8; at < code.size(); at += 4)
    spread += code.substr(at, 4) + (at % 12 == 0  ? "\r\n"
                                    : at % 8 == 0 ? "\xc2\xa0"
                                                  : " \xe3\x80\x80");
  for (const auto& text : {upper, spread}) {
    SCOPED_TRACE(text);
    auto parsed = Invite::parse(text);
    ASSERT_TRUE(parsed) << to_string(parsed.error());
    EXPECT_EQ(*parsed, invite);
  }
}

TEST(Invite, StripWhitespaceRemovesExactlyTheWhiteSpaceProperty) {
  const std::string white =
      "\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
      "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80";
  // Zero-width space and the byte order mark are not white space; a stray byte stays as it is.
  const std::string kept =
      "a\xe2\x80\x8b"
      "b\xef\xbb\xbf"
      "c\xff";
  // The stray 0xff is followed directly by a tab, which must still be removed.
  EXPECT_EQ(invite::strip_whitespace(white + kept + white).view(), kept);
}

TEST(Invite, EachRefusalHasItsText) {
  // The version stands alone here, so it has to be judged before the rest of the payload is
  // decoded.
  wire::Bytes v2 = {2};
  wire::Bytes body;  // a whole payload, to cut or extend
  {
    auto code = code_of(sample("a", "b"));
    auto decoded = *invite::base32_decode(code.substr(8));
    body.assign(decoded.begin(), decoded.end());
  }
  // Version, address length, the one address byte and the key make 38 bytes. The cut falls just
  // before the name's length, hence "needed 4 bytes, 0 left" below.
  wire::Bytes cut_after_key(body.begin(), body.begin() + 1 + 4 + 1 + 32);
  wire::Bytes extended = body;
  // One byte past the secret: a payload must be used up exactly.
  extended.push_back(0);
  // Version 1 and an address of one byte, 0xff, which UTF-8 never contains. The zeros added next
  // stand for the key, an empty name and the secret, so the address is the only fault.
  wire::Bytes bad_utf8 = {1, 1, 0, 0, 0, 0xff};
  bad_utf8.resize(bad_utf8.size() + 32 + 4 + 16, 0);

  const std::string not_a_code = "this is not a tovarn invite code (one starts with tovarn1-)";
  const std::string not_base32 = "the invite code is damaged: it has characters no invite code has";
  const std::string malformed = "the invite code is damaged or cut short";
  struct Case {
    std::string text;
    std::string error;
  };
  // The prefix is checked first, then the base32 text, then the payload. "ab" has ten bits, 00000
  // 00001: eight make a byte and the spare two are 01, so it is refused, whereas "ae" would end in
  // 00.
  const Case cases[] = {
      {"", not_a_code},
      {"tovarn1", not_a_code},
      {"tovarn2-aaaa", not_a_code},
      {"hello, world", not_a_code},
      {"tovarn1-", malformed},
      {"tovarn1-1a", not_base32},
      {"tovarn1-a0", not_base32},
      {"tovarn1-a8", not_base32},
      {"tovarn1-ae=", not_base32},
      {"tovarn1-ae-", not_base32},
      {"tovarn1-ab", not_base32},  // the two spare bits are not zero
      {"tovarn1-a", not_base32},   // 1, 3 and 6 characters past a whole group
      {"tovarn1-aaa", not_base32},
      {"tovarn1-aaaaaa", not_base32},
      {code_of_payload(v2), "the invite code is of a newer format (2); update tovarn"},
      {code_of_payload(cut_after_key), malformed},
      {code_of_payload(extended), malformed},
      {code_of_payload(bad_utf8), malformed},
      // An address the resolver would cut at the NUL, or a terminal would obey.
      {code_of(sample(std::string("127.0.0.1\0evil.example:7710", 27))), malformed},
      {code_of(sample("host\x1b]0;x\x07:7710")), malformed},
      {code_of(sample("host\x7f:7710")), malformed},
      {code_of(sample("host\xc2\x85:7710")), malformed},  // U+0085, a control character too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Invite::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(to_string(parsed.error()), c.error);
  }
  // The damaged payload's own failure is the cause.
  auto cut = Invite::parse(code_of_payload(cut_after_key));
  EXPECT_EQ(base::error_chain(cut.error()),
            malformed + ": unexpected end of input: needed 4 bytes, 0 left");
  // The length is passed because a string made from the literal alone would end at the NUL. This
  // payload decodes, and the address is refused afterwards, so the chain has no further cause.
  auto nul = Invite::parse(code_of(sample(std::string("a\0b", 3))));
  EXPECT_EQ(base::error_chain(nul.error()), malformed);
  // Other text is taken as it is, a name with control characters included (it is shown through
  // the terminal's cleaning).
  EXPECT_TRUE(Invite::parse(code_of(sample("h\xc3\xa9st.example", "a\tb"))));
}

// coreutils' base32 of the same bytes, lower-cased and without padding.
std::string coreutils_base32(const wire::Bytes& bytes) {
  // The process id keeps test programs that run at the same time out of each other's file.
  auto path =
      std::filesystem::temp_directory_path() / ("tovarn-base32-" + std::to_string(::getpid()));
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the command reads them.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::string out;
  // -w0 turns off line wrapping. If the command cannot be started, the result stays empty.
  if (FILE* p = ::popen(("base32 -w0 " + path.string()).c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  std::string lower;
  for (char c : out)
    if (c != '=' && c != '\n') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower;
}

TEST(Invite, Base32MatchesCoreutils) {
  std::vector<wire::Bytes> inputs;
  // Base32 works in groups of five bytes, and lengths 0 to 11 meet every remainder at least twice.
  for (std::size_t n = 0; n <= 11; ++n) {
    wire::Bytes b(n);
    // From i = 7 the product passes 255 and the subtraction wraps. The cast keeps the low byte,
    // 0xfc for 255 - 259.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0xff - 37 * i);
    inputs.push_back(b);
  }
  auto payload = *invite::base32_decode(code_of(sample()).substr(8));
  inputs.emplace_back(payload.begin(), payload.end());
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    auto ours = invite::base32_encode(bytes);
    EXPECT_EQ(ours.view(), coreutils_base32(bytes));
    auto back = invite::base32_decode(ours.view());
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  }
}

}  // namespace
}  // namespace tovarn::proto
