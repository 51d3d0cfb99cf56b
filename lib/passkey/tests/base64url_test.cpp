/*
 * Pins the base64url pair from both sides: a table of texts with the bytes, or the refusal,
 * expected from the decoder, a few exact encodings, and a round trip over many lengths. The table
 * also fixes the lenient parts of decoding, so tightening the decoder shows up here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tovarn/passkey/webauthn.hpp"

namespace tovarn::passkey::webauthn {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64url, Decodes) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::uint8_t>> want;
  };
  // The refusals reach different checks: "Q" and "QQQQQ" fail on length, while "QQ=Q" has a valid
  // length and fails on its character. The NUL case needs an explicit length, or the view would
  // end at the NUL.
  const Case cases[] = {
      {"", bytes("")},
      {"QQ", bytes("A")},
      {"QQ==", bytes("A")},
      {"QQ=====", bytes("A")},  // however many
      {"QR", bytes("A")},       // left-over bits unchecked
      {"YWJj", bytes("abc")},
      {"YWI", bytes("ab")},
      {"YWJjZA", bytes("abcd")},
      {"====", bytes("")},
      {"-_-_", std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}},
      {"Q", std::nullopt},
      {"QQQQQ", std::nullopt},
      {"QQ=Q", std::nullopt},  // "=" inside
      {"a+bc", std::nullopt},
      {"a/bc", std::nullopt},
      {"QQ ", std::nullopt},
      {" QQ", std::nullopt},
      {"QQ\n", std::nullopt},
      {"Q\xC3\xA9", std::nullopt},
      {std::string_view("QQ\0Q", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = decode_base64url(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::vector<std::uint8_t>(got->begin(), got->end()), *c.want) << c.text;
    }
  }
}

TEST(Base64url, EncodesWithoutPadding) {
  EXPECT_EQ(encode_base64url({}), "");
  EXPECT_EQ(encode_base64url(bytes("A")), "QQ");
  EXPECT_EQ(encode_base64url(bytes("ab")), "YWI");
  EXPECT_EQ(encode_base64url(bytes("abc")), "YWJj");
  EXPECT_EQ(encode_base64url(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "-_-_");
}

TEST(Base64url, EveryByteRoundTrips) {
  // Lengths up to 259 meet all three remainders modulo 3. As 7 is odd, i * 7 + n runs through all
  // 256 byte values once n reaches 256.
  for (std::size_t n = 0; n < 260; ++n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + n);
    const auto text = encode_base64url(data);
    const auto back = decode_base64url(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), data) << n;
  }
}

}  // namespace
}  // namespace tovarn::passkey::webauthn
