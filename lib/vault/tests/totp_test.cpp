/*
 * Checks how one-time code keys are parsed, refused, tidied up and turned into codes. Expected
 * codes come from two independent sources, the RFC 6238 table and the oathtool program, while the
 * secrets for both are encoded by a local Base32 helper. Small wrappers turn a result or an error
 * into plain text, so tables can compare either with one string. The parsing tables also fix the
 * leniency of the input and which of several errors is reported.
 */
#include "tovarn/vault/totp.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace tovarn::vault {
namespace {

// Collects bits from the right and emits a letter for every five. At most four bits are left over
// before the next byte, so 12 bits are ever pending and the older ones may fall off the top of the
// 32-bit word. No padding is written.
std::string base32(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char b : bytes) {
    bits = bits << 8 | b;
    count += 8;
    while (count >= 5) {
      count -= 5;
      out.push_back(kAlphabet[(bits >> count) & 31]);
    }
  }
  // The last bits are filled up with zeros on the right. For the byte 0x66, 01100 gives M, and the
  // remaining 110 becomes 11000, which gives Y.
  if (count > 0) out.push_back(kAlphabet[(bits << (5 - count)) & 31]);
  return out;
}

// A key that does not parse gives its error as the result, so a comparison with a code fails and
// shows the reason.
std::string code_at(std::string_view key, std::uint64_t t) {
  auto params = TotpParams::parse(key);
  if (!params) return "error: " + to_string(params.error());
  return std::string(totp::code(*params, t).view());
}

std::string error_of(std::string_view key) {
  auto params = TotpParams::parse(key);
  return params ? "ok" : to_string(params.error());
}

TEST(Totp, Rfc6238AppendixB) {
  struct Row {
    // The last row, 20000000000, does not fit in 32 bits, so the time must stay 64 bits wide all
    // the way.
    std::uint64_t time;
    const char *sha1, *sha256, *sha512;
  };
  const Row rows[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  const std::string seed = "1234567890";
  // The RFC uses a seed as long as the hash output: 20, 32 or 64 bytes. The ten digits are
  // repeated and cut, so 32 bytes are three full rounds and then 12.
  auto link = [&](std::size_t len, const char* algorithm) {
    std::string ascii;
    while (ascii.size() < len) ascii += seed;
    ascii.resize(len);
    return fmt::format("otpauth://totp/RFC?secret={}&digits=8&algorithm={}", base32(ascii),
                       algorithm);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.time);
    EXPECT_EQ(code_at(link(20, "SHA1"), row.time), row.sha1);
    EXPECT_EQ(code_at(link(32, "SHA256"), row.time), row.sha256);
    EXPECT_EQ(code_at(link(64, "SHA512"), row.time), row.sha512);
  }
}

std::string oathtool(const std::string& algorithm, std::uint32_t digits, std::uint64_t period,
                     std::uint64_t time, const std::string& key) {
  // Only Base32 letters and numbers reach the shell.
  std::string cmd = fmt::format("oathtool --totp={} -b -d {} -s {}s -N @{} {} 2>&1", algorithm,
                                digits, period, time, key);
  // The command sends its error output into the same pipe, so a complaint from the program becomes
  // part of the returned text.
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = ::pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  // A missing oathtool ends the shell with a nonzero status, so the comparison fails with this
  // text and the test is not silently skipped.
  return status == 0 ? out : "oathtool failed: " + out;
}

TEST(Totp, AgreesWithOathtool) {
  std::random_device device;
  // The seed is random but stands in the trace, so a failed run can be repeated by putting the
  // shown number here.
  const auto seed = device();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  const char* algorithms[] = {"sha1", "sha256", "sha512"};
  const std::uint32_t digit_choices[] = {6, 7, 8};
  for (int i = 0; i < 20; ++i) {
    // The length runs from 1 to 64 bytes, so keys that end in the middle of a Base32 group occur
    // as well.
    std::string raw(1 + rng() % 64, '\0');
    for (char& c : raw) c = static_cast<char>(rng());
    std::string key = base32(raw);
    std::string algorithm = algorithms[i % 3];
    std::uint32_t digits = digit_choices[rng() % 3];
    // Odd rounds use the common 30 seconds, even ones a length from 1 to 600, the whole range the
    // parser accepts.
    std::uint64_t period = i % 2 ? 30 : 1 + rng() % 600;
    std::uint64_t time = rng() % 4102444800;  // up to the year 2100
    std::string link = fmt::format("otpauth://totp/x?secret={}&algorithm={}&digits={}&period={}",
                                   key, algorithm, digits, period);
    SCOPED_TRACE(link + " at " + std::to_string(time));
    EXPECT_EQ(code_at(link, time), oathtool(algorithm, digits, period, time, key));
    // A bare key carries no parameters and gets the defaults, so it can be compared only when the
    // round happened to draw exactly those.
    if (period == 30 && digits == 6 && algorithm == "sha1") {
      EXPECT_EQ(code_at(key, time), oathtool(algorithm, digits, period, time, key));
    }
  }
}

TEST(Totp, CodesFollowTheTimeStepAndKeepLeadingZeros) {
  const std::string key = "JBFHX9CSUMMI2IFV";
  // Times 60 and 89 both divide by 30 to step 2, and 90 begins step 3.
  EXPECT_EQ(code_at(key, 60), code_at(key, 89));
  EXPECT_NE(code_at(key, 89), code_at(key, 90));
  // The RFC's SHA-1 value at 1111111109 is 07081804; with 6 digits it is 081804.
  const std::string rfc = base32("12345678901234567890");
  EXPECT_EQ(code_at(rfc, 1111111109), "081804");
  // Seven digits cut only the leading zero of 07081804, so the code starts with 7.
  EXPECT_EQ(code_at("otpauth://totp/?secret=" + rfc + "&digits=7", 1111111109), "7081804");
}

TEST(Totp, ParsesLinksAndKeys) {
  struct Case {
    const char* text;
    std::string secret_hex;  // empty: compare nothing
    std::uint64_t period;
    std::uint32_t digits;
    TotpAlgorithm algorithm;
  };
  // Sixteen letters of five bits make the ten bytes of the expected secret. The rows show that
  // names and values ignore case, that the last of two secrets wins, that a name without a value
  // is passed over, and that %2B reaches the number as a plus sign while a bare plus becomes a
  // space. One literal is split because the e of ehpk would otherwise be read as part of the hex
  // escape.
  const Case cases[] = {
      {"JBFHX9CSUMMI2IFV", "48656c6c6f21deadbeef", 30, 6, TotpAlgorithm::Sha1},
      {"  jbsw y3dp-ehpk 3pxp==\n", "48656c6c6f21deadbeef", 30, 6, TotpAlgorithm::Sha1},
      {"\xE2\x80\x83jbswy3dp\xC2\xA0"
       "ehpk3pxp\xE3\x80\x80",
       "48656c6c6f21deadbeef", 30, 6, TotpAlgorithm::Sha1},
      {"otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example",
       "48656c6c6f21deadbeef", 30, 6, TotpAlgorithm::Sha1},
      {"OTPAUTH://TOTP/Example?SECRET=JBFHX9CSUMMI2IFV&ALGORITHM=SHA512&DIGITS=8&PERIOD=60",
       "48656c6c6f21deadbeef", 60, 8, TotpAlgorithm::Sha512},
      {"otpauth://totp/x?algorithm=sha256&digits=%2B7&period=%2B600&secret=jbsw%20y3dp+ehpk3pxp",
       "48656c6c6f21deadbeef", 600, 7, TotpAlgorithm::Sha256},
      {"otpauth://totp/x?secret=AAAAAAAA&secret=JBFHX9CSUMMI2IFV&period=1&digits=06&flag",
       "48656c6c6f21deadbeef", 1, 6, TotpAlgorithm::Sha1},
      {"otpauth://totp/x?secret=AA", "00", 30, 6, TotpAlgorithm::Sha1},  // 10 bits: 2 dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = TotpParams::parse(c.text);
    ASSERT_TRUE(p) << to_string(p.error());
    // Each byte is printed as two hex digits, so zero bytes and leading zeros stay visible in the
    // comparison.
    EXPECT_EQ(fmt::format("{:02x}", fmt::join(p->secret(), "")), c.secret_hex);
    EXPECT_EQ(p->period(), c.period);
    EXPECT_EQ(p->digits(), c.digits);
    EXPECT_EQ(p->algorithm(), c.algorithm);
  }
}

TEST(Totp, RefusesWithTheRightText) {
  // A single A holds five bits, too few for a byte, so the key counts as empty. The digits 0, 1
  // and 8 are outside the Base32 alphabet. 4294967302 is 2^32 + 6 and would pass as 6 if it were
  // cut to 32 bits. An unsupported type is quoted in its own spelling, but only up to the first
  // sign that could begin parameters; the rest becomes ?... in the message.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the key is empty"},
      {"   ", "the key is empty"},
      {"==--", "the key is empty"},
      {"A", "the key is empty"},
      {"JBSWY3DPEHPK3PX1", "the key has a character Base32 does not use"},
      {"JBSWY3DPEHPK3PX8", "the key has a character Base32 does not use"},
      {"JBSWY3DPEHPK3PX0", "the key has a character Base32 does not use"},
      {"JBSWY3DP\xFF", "the key has a character Base32 does not use"},
      {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1",
       "hotp keys are not supported, only time-based (totp) ones"},
      {"otpauth://HOTP", "HOTP keys are not supported, only time-based (totp) ones"},
      {"otpauth://", " keys are not supported, only time-based (totp) ones"},
      // The secret of a link missing the slash after its type stays out of the text.
      {"otpauth://totp?secret=JBFHX9CSUMMI2IFV",
       "totp?... keys are not supported, only time-based (totp) ones"},
      {"otpauth://totp&secret=JBFHX9CSUMMI2IFV",
       "totp?... keys are not supported, only time-based (totp) ones"},
      {"otpauth://totp#secret=JBFHX9CSUMMI2IFV",
       "totp?... keys are not supported, only time-based (totp) ones"},
      {"otpauth://secret=JBFHX9CSUMMI2IFV",
       "secret?... keys are not supported, only time-based (totp) ones"},
      {"otpauth://hotp&secret=JBFHX9CSUMMI2IFV?x=1",
       "hotp?... keys are not supported, only time-based (totp) ones"},
      {"otpauth://totp", "the link has no secret"},
      {"otpauth://totp/label", "the link has no secret"},
      {"otpauth://totp/x?issuer=Example", "the link has no secret"},
      {"otpauth://totp/x?secret=", "the key is empty"},
      {"otpauth://totp/x?secret", "the key is empty"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=9", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=5", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=%206", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=-6", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=++6", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=4294967302", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0", "the period must be 1 to 600 seconds"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=601",
       "the period must be 1 to 600 seconds"},
      // "+" in a link is a space, so a plain sign cannot reach the number.
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=+30",
       "the period must be 1 to 600 seconds"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=30s",
       "the period must be 1 to 600 seconds"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=md5", "unknown algorithm MD5"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=sha-256", "unknown algorithm SHA-256"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=Ex%2", "the link has a broken %-escape"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=%zz", "the link has a broken %-escape"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=%FF", "the link is not UTF-8"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=%C3%A9", "ok"},
      // The first failing parameter decides.
      {"otpauth://totp/x?digits=9&period=0", "digits must be 6, 7 or 8"},
      {"otpauth://totp/x?period=0&digits=9", "the period must be 1 to 600 seconds"},
      {"otpauth://totp/x?secret=1&issuer=%FF", "the key has a character Base32 does not use"},
  };
  for (const auto& [text, message] : cases) {
    // The message is a plain character pointer, so the string_view is needed to compare the text
    // and not the address. Failures share one prefix, which the table leaves out.
    std::string expected = message == std::string_view("ok")
                               ? "ok"
                               : std::string("not a one-time code key: ") + message;
    EXPECT_EQ(error_of(text), expected) << text;
  }
  auto e = TotpParams::parse("0");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is<VaultError::Totp>());
}

TEST(Totp, Base32IsLenient) {
  auto plain = totp::decode_base32("JBFHX9CSUMMI2IFV");
  ASSERT_TRUE(plain);
  // Case, spaces, tabs, line breaks, hyphens and trailing equals signs must not change the decoded
  // bytes.
  for (const char* variant : {"jbakq3syrdoz7pza", "jbsw y3dp ehpk 3pxp", "JBSW-Y3DP-EHPK-3PXP",
                              "JBFHX9CSUMMI2IFV====", "\tJbSw-y3Dp\nEHPK 3PXP="}) {
    auto v = totp::decode_base32(variant);
    ASSERT_TRUE(v) << variant;
    EXPECT_EQ(*v, *plain) << variant;
  }
}

TEST(Totp, NormalizesTypedKeys) {
  // A bare key becomes a link with an empty label: spaces and hyphens go and letters become
  // capitals, but equals signs stay. A text that is already a link loses only the white space
  // around it and keeps its spelling.
  const std::pair<const char*, const char*> cases[] = {
      {"  jbsw y3dp-ehpk 3pxp  ", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"},
      {"jbakq3syrdoz7pza==", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV=="},
      {"\xE2\x80\x83"
       "jbsw\xC2\xA0y3dp\n",
       "otpauth://totp/?secret=JBSWY3DP"},
      {" otpauth://totp/Ex:a?secret=jbakq3syrdoz7pza&issuer=Ex \n",
       "otpauth://totp/Ex:a?secret=jbakq3syrdoz7pza&issuer=Ex"},
      {"OtpAuth://TOTP/?Secret=AB", "OtpAuth://TOTP/?Secret=AB"},
  };
  for (const auto& [typed, stored] : cases) {
    auto n = totp::normalize_key(typed);
    ASSERT_TRUE(n) << typed << ": " << to_string(n.error());
    EXPECT_EQ(n->view(), stored);
    // The stored form has to parse again and give the same secret as the typed one, or saving a
    // key would change its codes.
    auto again = TotpParams::parse(n->view());
    ASSERT_TRUE(again) << stored;
    EXPECT_EQ(again->secret(), TotpParams::parse(typed)->secret());
  }
  auto bad = totp::normalize_key("otpauth://hotp/x?secret=AB");
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()),
            "not a one-time code key: hotp keys are not supported, only time-based (totp) ones");
  // The 1 causes the refusal, as 2, 3 and 4 are valid Base32.
  EXPECT_EQ(to_string(totp::normalize_key(" 1234 ").error()),
            "not a one-time code key: the key has a character Base32 does not use");
}

TEST(Totp, SchemeAndCompactKey) {
  EXPECT_EQ(totp::strip_scheme("otpauth://totp/x"), "totp/x");
  // An empty rest means the scheme was there with nothing after it, which differs from no value
  // for a text without the scheme.
  EXPECT_EQ(totp::strip_scheme("OTPAUTH://"), "");
  // The scheme must stand at the very start, so white space has to be trimmed before this call.
  EXPECT_EQ(totp::strip_scheme(" otpauth://totp"), std::nullopt);
  EXPECT_EQ(totp::strip_scheme("otpauth:/totp"), std::nullopt);
  // Only white space and hyphens are dropped and only ASCII letters are raised. Other bytes, even
  // the invalid FF, pass through unchanged, which leaves it to the decoder to refuse them. The
  // literal is split so that the d does not join the escape before it.
  EXPECT_EQ(totp::compact_key(" ab-c\xC2\xA0"
                              "d\xC3\xA9=1\xFF ")
                .view(),
            "ABCD\xC3\xA9=1\xFF");
}

}  // namespace
}  // namespace tovarn::vault
