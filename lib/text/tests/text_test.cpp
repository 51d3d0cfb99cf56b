/*
 * Checks the UTF-8 helpers of the text library against tables of hand-written byte strings. The
 * tests start with the step that decodes one code point and the check of a whole text, then cover
 * what builds on the same notion of a character: counting, character classes, trimming and case
 * mapping. A malformed byte counts as a character of its own, one byte long, and the expectations
 * for walking, trimming and mapping follow from that. Each table row runs under a trace that names
 * its input, so a failure points at the row. The tests share no state and can run in any order.
 */
#include "tovarn/text/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovarn::text {
namespace {

// A valid result carries the value and the number of bytes it took, so "\xC3\xA9x" gives U+00E9
// with length 2 and leaves the x. Each malformed row expects length 1, however many bytes the lead
// byte promised: "\xE2\x82" is stepped over one byte at a time, so a caller advancing by the
// length makes progress and skips no good byte.
TEST(Text, NextWalksOneCodePoint) {
  struct Case {
    const char* name;
    std::string input;
    char32_t value;  // checked when valid
    std::size_t length;
    bool valid;
  };
  // A hex escape in a literal takes every hex digit that follows it, so "\x80" and "a" must stay
  // separate literals; joined, they would be read as one escape. The NUL row uses the count
  // constructor because a string built from a bare literal would stop at the NUL and be empty.
  const Case cases[] = {
      {"ASCII", "ab", U'a', 1, true},
      {"two bytes", "\xC3\xA9x", U'\u00E9', 2, true},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"the highest code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"a NUL", std::string(1, '\0'), 0, 1, true},
      {"a stray continuation byte",
       "\x80"
       "a",
       0, 1, false},
      {"an overlong two-byte form", "\xC0\x80", 0, 1, false},
      {"an overlong three-byte form", "\xE0\x80\x80", 0, 1, false},
      {"a surrogate", "\xED\xA0\x80", 0, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 1, false},
      {"a lead byte no form uses", "\xF5\x80\x80\x80", 0, 1, false},
      {"cut short", "\xE2\x82", 0, 1, false},
      {"a continuation byte missing", "\xC3(", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodePoint got = next(c.input);
    EXPECT_EQ(got.valid, c.valid);
    EXPECT_EQ(got.length, c.length);
    // The value is compared for valid rows only; the 0 in malformed rows is a filler and sets no
    // rule for what a broken result holds.
    if (c.valid) {
      EXPECT_EQ(got.value, c.value);
    }
  }
}

TEST(Text, IsUtf8RefusesEveryMalformedSequence) {
  struct Case {
    const char* name;
    std::string input;
    bool utf8;
  };
  // `bytes` at `offset` in ASCII, with `after` ASCII bytes behind them: ASCII is taken eight
  // bytes at a time, so what sits on either side of an eight-byte boundary matters.
  auto placed = [](std::size_t offset, std::string_view bytes, std::size_t after) {
    // The sequence starts at index `offset`, so the offset alone decides which eight-byte block it
    // falls in. With offset 7, "\xC3\xA9" puts its lead byte last in the first block and its
    // continuation byte first in the second.
    return std::string(offset, 'a') + std::string(bytes) + std::string(after, 'z');
  };
  // The malformed rows sit right at the limits: E0 9F is just below the lowest second byte allowed
  // after E0, which is A0, and F4 90 is just above the highest allowed after F4, which is 8F. The
  // placed rows then move good and bad sequences to the start, the end and across the edge of a
  // block, and into a tail shorter than eight bytes, such as index 21 of 22.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"the highest code point", "\xF4\x8F\xBF\xBF", true},
      {"a stray continuation byte", "ab\x80", false},
      {"an overlong two-byte form", "\xC1\xBF", false},
      {"an overlong three-byte form", "\xE0\x9F\xBF", false},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", false},
      {"a surrogate", "a\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead byte no form uses", "\xFF", false},
      {"cut short at the end", "abc\xF0\x9F\x98", false},
      {"a continuation byte missing mid-text", "\xE2\x82(abc", false},
      {"long ASCII, DEL and NUL included", placed(30, std::string("\x7F\0", 2), 32), true},
      {"a broken byte at 0", placed(0, "\xFF", 15), false},
      {"a broken byte at 7", placed(7, "\xFF", 8), false},
      {"a broken byte at 8", placed(8, "\xFF", 7), false},
      {"a broken byte at 15", placed(15, "\xFF", 8), false},
      {"a broken byte ending whole blocks", placed(16, "\x80", 0), false},
      {"a broken byte ending a short tail", placed(21, "\x80", 0), false},
      {"a letter at 0", placed(0, "\xC3\xA9", 14), true},
      {"a letter at 7", placed(7, "\xC3\xA9", 8), true},
      {"a letter at 8", placed(8, "\xC3\xA9", 7), true},
      {"a letter at 15", placed(15, "\xC3\xA9", 8), true},
      {"a letter at the end", placed(16, "\xE2\x82\xAC", 0), true},
      {"three bytes across a boundary", placed(6, "\xE2\x82\xAC", 8), true},
      {"four bytes across a boundary", placed(7, "\xF0\x9F\x98\x80", 8), true},
      {"two bytes across a boundary", placed(7, "\xC3\xA9", 0), true},
      {"cut short at a boundary", placed(6, "\xE2\x82", 8), false},
      {"cut short by the end after whole blocks", placed(16, "\xF0\x9F\x98", 0), false},
      {"an overlong form across a boundary", placed(7, "\xC0\xAF", 8), false},
      {"a surrogate across a boundary", placed(7, "\xED\xA0\x80", 8), false},
      {"above U+10FFFF across a boundary", placed(5, "\xF4\x90\x80\x80", 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_utf8(c.input), c.utf8);
    // The overload for raw bytes must give the same answer as the one for text, so each row goes
    // through both.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.input.data()),
                                        c.input.size());
    EXPECT_EQ(is_utf8(bytes), c.utf8);
  }
}

// The limit counts characters, but the result is cut in bytes: two characters of
// "\xC3\xA9\xE2\x82\xACx" are 2 + 3 = 5 bytes. A limit beyond the end gives the whole text, and a
// limit of 0 gives an empty one.
TEST(Text, FirstCharsCountsBrokenBytesAsCharacters) {
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("\xC3\xA9\xE2\x82\xACx", 2), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(first_chars("\xFF"
                        "ab",
                        1),
            "\xFF");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
  EXPECT_EQ(first_chars("", 3), "");
}

// The classes are not exclusive: U+216B is both alphabetic and numeric, while a combining accent
// and the underscore are in none of the three.
TEST(Text, CharacterClasses) {
  struct Case {
    char32_t c;
    bool white_space;
    bool alphabetic;
    bool numeric;
  };
  const Case cases[] = {
      // Every White_Space character, and neighbours that are not.
      {U'\t', true, false, false},
      {U'\n', true, false, false},
      {U'\v', true, false, false},
      {U'\f', true, false, false},
      {U'\r', true, false, false},
      {U' ', true, false, false},
      {U'\u0085', true, false, false},
      {U'\u00A0', true, false, false},
      {U'\u1680', true, false, false},
      {U'\u2000', true, false, false},
      {U'\u200A', true, false, false},
      {U'\u2028', true, false, false},
      {U'\u2029', true, false, false},
      {U'\u202F', true, false, false},
      {U'\u205F', true, false, false},
      {U'\u3000', true, false, false},
      {U'\u001C', false, false, false},
      {U'\u180E', false, false, false},
      {U'\u200B', false, false, false},
      {U'\uFEFF', false, false, false},
      // Letters and numbers of several scripts.
      {U'a', false, true, false},
      {U'\u0416', false, true, false},  // Cyrillic Zhe
      {U'\u4E2D', false, true, false},  // a CJK ideograph
      {U'\u216B', false, true, true},   // Roman numeral twelve: a letter number
      {U'7', false, false, true},
      {U'\u0663', false, false, true},  // Arabic-Indic three
      {U'\u00BD', false, false, true},  // one half
      {U'\u00B2', false, false, true},  // superscript two
      {U'_', false, false, false},
      {U'\u0301', false, false, false},  // a combining accent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_white_space(c.c), c.white_space);
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    // The overloads taking a decoded CodePoint must agree with those taking a bare character as
    // long as the code point is valid.
    CodePoint valid{c.c, 1, true};
    EXPECT_EQ(is_white_space(valid), c.white_space);
    EXPECT_EQ(is_alphabetic(valid), c.alphabetic);
    EXPECT_EQ(is_numeric(valid), c.numeric);
  }
  // A broken byte is in no class, whatever value it carries.
  CodePoint broken{U' ', 1, false};
  // The values here, a space, a letter and a digit, would each be in the class asked about if they
  // were valid, so these checks fail if the valid flag is ignored.
  EXPECT_FALSE(is_white_space(broken));
  EXPECT_FALSE(is_alphabetic(CodePoint{U'a', 1, false}));
  EXPECT_FALSE(is_numeric(CodePoint{U'1', 1, false}));
}

TEST(Text, TrimTakesUnicodeWhiteSpaceAndKeepsBrokenBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\nkey\n", "key"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},      // U+3000, U+00A0
      {"\xC2\x85x\xE2\x80\xA8", "x"},      // U+0085, U+2028
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {" \xFF ", "\xFF"},
      {"\xC2 ", "\xC2"},  // a lead byte cut off by a space stays
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [input, trimmed] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(trim(input), trimmed);
  }
}

// Trimming walks in from the end too; it must find the characters that a walk from the front
// finds, whatever broken sequences stand at the end.
TEST(Text, TrimFromTheEndAgreesWithAWalkFromTheFront) {
  // The reference answer, found by a forward walk alone. `start` equal to the size means that no
  // character to keep has been seen yet, which cannot clash with a real index because i stays
  // below the size. `end` moves past each character that is not white space, so inner spaces are
  // kept. For " \xFF " the broken byte sets start to 1 and end to 2, which gives "\xFF".
  auto walked = [](std::string_view s) {
    std::size_t start = s.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
      CodePoint c = next(s.substr(i));
      if (!is_white_space(c)) {
        if (start == s.size()) start = i;
        end = i + c.length;
      }
      i += c.length;
    }
    return start == s.size() ? std::string_view() : s.substr(start, end - start);
  };
  // Pieces of white space (U+00A0, U+3000, U+2028, U+0085), other characters, and lead and
  // continuation bytes that may or may not complete them.
  const std::string_view pieces[] = {
      " ",    "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xC2\x85", "a", "\xF0\x9F\x98\x80",
      "\xC2", "\xE3",     "\xF0",         "\x80",         "\xA0"};
  // A fixed seed makes each run build the same strings, so a failure can be repeated. The state
  // carries over from round to round; resetting it inside the loop would test a single string
  // 20000 times.
  std::uint32_t state = 1;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int n = 0; n < 6; ++n) {
      // Unsigned arithmetic wraps at 32 bits by definition. The piece is picked from the upper
      // half of the state because the low bits of such a generator repeat after short cycles. The
      // first step gives 1103527590, whose upper half is 16838, and 16838 % 12 picks index 2,
      // U+3000.
      state = state * 1103515245u + 12345u;
      s += pieces[(state >> 16) % std::size(pieces)];
    }
    SCOPED_TRACE(testing::PrintToString(s));
    // Neighbouring pieces may join into a character: "\xC2" followed by "\xA0" becomes U+00A0 and
    // must be trimmed at an end. The assertion stops at the first mismatch rather than reporting
    // thousands.
    ASSERT_EQ(trim(s), walked(s));
  }
}

TEST(Text, FullCaseMappingInTheRootLocale) {
  enum class Map { Lower, Upper };
  struct Case {
    const char* name;
    Map map;
    std::string input;
    std::string output;
  };
  // Some mappings depend on context or change the length, so mapping one character to one would
  // not pass. In the second sigma row the first sigma of the word becomes the plain form and the
  // last one the final form. An encoded surrogate is three broken bytes, hence three U+FFFD, nine
  // bytes in all.
  const Case cases[] = {
      {"ASCII", Map::Lower, "Work MAIL", "work mail"},
      {"ASCII", Map::Upper, "Work mail", "WORK MAIL"},
      {"a sigma ending a word takes the final form", Map::Lower, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"each word's last sigma", Map::Lower, "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3",
       "\xCF\x83\xCE\xB1\xCF\x82 \xCE\xB1\xCF\x82"},
      {"a sigma alone is not final", Map::Lower, "\xCE\xA3", "\xCF\x83"},
      {"sharp s upper-cases to two letters", Map::Upper,
       "stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"the capital sharp s lower-cases to sharp s", Map::Lower, "\xE1\xBA\x9E", "\xC3\x9F"},
      {"a ligature upper-cases to its letters", Map::Upper, "\xEF\xAC\x81", "FI"},
      {"i upper-cases to I, not to a dotted capital", Map::Upper, "i", "I"},
      {"I lower-cases to i, not to a dotless i", Map::Lower, "I", "i"},
      {"the dotless i upper-cases to I", Map::Upper, "\xC4\xB1", "I"},
      {"the dotted capital keeps its dot as a combining mark", Map::Lower, "\xC4\xB0", "i\xCC\x87"},
      {"outside the BMP", Map::Lower, "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
      {"a broken byte becomes U+FFFD", Map::Lower,
       "A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
      {"each byte of an encoded surrogate becomes U+FFFD", Map::Upper, "\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", Map::Upper, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.map == Map::Lower ? to_lower(c.input) : to_upper(c.input);
    EXPECT_EQ(got.view(), c.output);
  }
}

TEST(Text, CaseMappingGrowsItsBufferWhenATextGrows) {
  // U+0390 upper-cases to three code points; a text of nothing else triples.
  std::string input;
  // Each U+0390 is two bytes and maps to three code points of two bytes each, so 200 bytes of
  // input must give 600 bytes of output.
  for (int i = 0; i < 100; ++i) input += "\xCE\x90";
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "\xCE\x99\xCC\x88\xCC\x81";
  EXPECT_EQ(to_upper(input).view(), expected);
}

// Only the first character goes through case mapping, which may lengthen it or turn a broken byte
// into U+FFFD. The rest is copied byte for byte, so a broken byte further on survives, unlike in
// to_upper.
TEST(Text, CapitalizeFirstUpperCasesOnlyTheFirstCharacter) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"an error text", "could not reach the server", "Could not reach the server"},
      {"already capital", "Done", "Done"},
      {"sharp s grows to two letters", "\xC3\x9F ist gut", "SS ist gut"},
      {"the rest stays as it is", "\xC3\xA9t\xC3\xA9 \xC3\x9F", "\xC3\x89t\xC3\xA9 \xC3\x9F"},
      {"i maps to a plain I", "istanbul", "Istanbul"},
      {"a ligature becomes two letters",
       "\xEF\xAC\x81"
       "le",
       "FIle"},
      {"no case", "7 days", "7 days"},
      {"a broken first byte",
       "\xFF"
       "ab",
       "\xEF\xBF\xBD"
       "ab"},
      {"a broken byte later stays", "a\xFF", "A\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capitalize_first(c.input), c.expected);
  }
}

// The first character arrives as a number rather than as bytes, so it can be a value that UTF-8
// cannot encode. A surrogate such as 0xD800, or 0x110000, one past the highest code point, becomes
// U+FFFD, and the tail follows unchanged.
TEST(Text, CapitalizeTailTakesTheFirstCharacterApart) {
  EXPECT_EQ(capitalize_tail(U'\u00DF', "e"), "SSe");
  EXPECT_EQ(capitalize_tail(U'w', ""), "W");
  EXPECT_EQ(capitalize_tail(char32_t{0xD800}, "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(capitalize_tail(char32_t{0x110000}, ""), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tovarn::text
