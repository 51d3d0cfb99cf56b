/*
 * Checks the estimate behind the strength line in three steps: text to bits, bits to level, and
 * both to the line shown. The first test runs all three together; the others feed exact numbers to
 * the last two, where a boundary or a tie is hard to reach by typing.
 */
#include "tovarn/pass/strength.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

namespace tovarn::pass {
namespace {

using L = StrengthLevel;
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A typed text, its estimate (to the two decimals given), its level and the line shown for it.
struct Case {
  const char* name;
  std::string_view text;
  double bits;
  L level;
  const char* line;
};

// Eight lower-case letters give 8 * log2(26) = 37.60 bits. From three words of letters on, a text
// counts 12.9 bits a word, so three give 38.7 and five 64.5.
TEST(Strength, Estimates) {
  const Case cases[] = {
      {"8 lower, 7 distinct", "password", 37.60, L::Weak, "Strength: weak (about 38 bits)"},
      {"one letter 20 times", "aaaaaaaaaaaaaaaaaaaa", 9.40, L::Weak,
       "Strength: weak (about 9 bits)"},
      {"upper, lower and digit", "Sunshine1", 53.59, L::Fair, "Strength: fair (about 54 bits)"},
      {"two words are not capped", "hello world", 64.71, L::Fair, "Strength: fair (about 65 bits)"},
      {"three words", "money table grant", 38.7, L::Weak, "Strength: weak (about 39 bits)"},
      {"four words", "money table grant house", 51.6, L::Fair, "Strength: fair (about 52 bits)"},
      {"five words exactly 64.5", "money-table-grant-house-music", 64.5, L::Fair,
       "Strength: fair (about 64 bits)"},
      {"a word of digits is not capped", "cat dog 123", 67.19, L::Fair,
       "Strength: fair (about 67 bits)"},
      {"separators in runs and at the ends", "--money..table__grant  ", 38.7, L::Weak,
       "Strength: weak (about 39 bits)"},
      // 13 characters from 26 + 33 + 100 would be 95.07 bits; the letters beyond ASCII still
      // make words.
      {"letters beyond ASCII", "gr\u00fcn blau rot", 38.7, L::Weak,
       "Strength: weak (about 39 bits)"},
      {"long mixed text", "Tr0ub4dor&3-Horse!Battery", 164.25, L::Strong,
       "Strength: strong (about 164 bits)"},
      {"empty", "", 0, L::Weak, "Strength: weak (about 0 bits)"},
      {"a broken byte is a character of no class", "ab\xC3", 14.10, L::Weak,
       "Strength: weak (about 14 bits)"},
      {"control characters only", "\x01\x02\x7f", kMinusInfinity, L::Weak,
       "Strength: weak (about 0 bits)"},
      {"broken bytes only", "\xff\xfe\x80", kMinusInfinity, L::Weak,
       "Strength: weak (about 0 bits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PasswordStrength s = password_strength(c.text);
    // The difference of two infinities is not a number, so no tolerance fits them and they are
    // compared directly.
    if (std::isinf(c.bits))
      EXPECT_EQ(s.bits, c.bits);
    else
      EXPECT_NEAR(s.bits, c.bits, 0.005);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(strength_line(s), c.line);
  }
}

TEST(Strength, LevelBoundaries) {
  // nextafter gives the largest double below 50, which shows that each boundary belongs to the
  // level above it.
  EXPECT_EQ(strength_level(std::nextafter(50.0, 0.0)), L::Weak);
  EXPECT_EQ(strength_level(50), L::Fair);
  EXPECT_EQ(strength_level(std::nextafter(70.0, 0.0)), L::Fair);
  EXPECT_EQ(strength_level(70), L::Strong);
  EXPECT_EQ(strength_level(kMinusInfinity), L::Weak);
}

TEST(Strength, LineRoundsHalfToEven) {
  // Ties go to the even neighbour: 64.5 shows 64 but 65.5 shows 66. The level is passed in, not
  // derived, so 0.5 still reads fair.
  const std::pair<double, const char*> cases[] = {
      {64.5, "Strength: fair (about 64 bits)"},  {65.5, "Strength: fair (about 66 bits)"},
      {64.49, "Strength: fair (about 64 bits)"}, {64.51, "Strength: fair (about 65 bits)"},
      {0.5, "Strength: fair (about 0 bits)"},    {1.5, "Strength: fair (about 2 bits)"},
  };
  for (const auto& [bits, line] : cases) EXPECT_EQ(strength_line({L::Fair, bits}), line) << bits;
}

}  // namespace
}  // namespace tovarn::pass
