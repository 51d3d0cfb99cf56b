/*
 * Checks the password generator from its limits to its randomness. Recipes at and beyond the
 * limits go through both `check` and `generate`, which have to agree. Generated passwords are then
 * held against the chosen character sets or against the word list read from the source tree, and
 * the strength figures against logarithms worked out here. The last test draws many numbers from
 * `random_below` and measures how evenly they fall. Several tests use real random numbers, so they
 * repeat their draws often enough for a fault to show.
 */
#include "tovarn/vault/generate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

namespace tovarn::vault {
namespace {

using Chars = Recipe::Characters;
using Words = Recipe::Words;

// A recipe with all four kinds of character on, so that a test varies just the length and the
// exclusion of look-alikes.
Chars all_sets(std::uint64_t length, bool avoid = false) {
  return {.length = length,
          .lower = true,
          .upper = true,
          .digits = true,
          .symbols = true,
          .avoid_ambiguous = avoid};
}

// Folds the result of `check` into one string, so that the table can hold "ok" and error sentences
// in the same column.
std::string check_text(const Recipe& r) {
  auto c = r.check();
  return c ? "ok" : to_string(c.error());
}

// Covers both ends of each range and the first value outside: 2, 3, 20 and 21 words, and 7, 8, 128
// and 129 characters. The row with length 200 and no character set breaks two rules, and its
// expected text fixes that the missing set is reported first.
TEST(Generate, RecipeLimits) {
  const std::pair<Recipe, const char*> cases[] = {
      {Words{.count = 2}, "cannot make that password: number of words is 2, allowed are 3 to 20"},
      {Words{.count = 21}, "cannot make that password: number of words is 21, allowed are 3 to 20"},
      {Words{.count = 3}, "ok"},
      {Words{.count = 20, .separator = U'-', .capitalize = true}, "ok"},
      {all_sets(7), "cannot make that password: length is 7, allowed are 8 to 128"},
      {all_sets(129), "cannot make that password: length is 129, allowed are 8 to 128"},
      {all_sets(8), "ok"},
      {all_sets(128, true), "ok"},
      {Chars{.length = 200}, "cannot make that password: choose at least one kind of character"},
      {Chars{.length = 8, .avoid_ambiguous = true},
       "cannot make that password: choose at least one kind of character"},
      {Chars{.length = 8, .symbols = true}, "ok"},
  };
  for (const auto& [recipe, text] : cases) {
    EXPECT_EQ(check_text(recipe), text);
    // `generate` must refuse by itself what `check` refuses, with the same sentence, so a caller
    // that skips `check` gets no password from a bad recipe.
    auto g = generate::generate(recipe);
    if (std::string_view(text) == "ok") {
      EXPECT_TRUE(g) << text;
    } else {
      ASSERT_FALSE(g);
      EXPECT_TRUE(g.error().is<VaultError::RecipeOutOfRange>());
      EXPECT_EQ(to_string(g.error()), text);
    }
  }
}

// The full alphabet has 26 + 26 + 10 + 17 = 79 characters. Leaving out l, I, O, 0 and 1 makes 74,
// and capitals alone fall from 26 to 24. The symbols lose nothing.
TEST(Generate, Alphabets) {
  EXPECT_EQ(generate::alphabet(all_sets(8)),
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&*+-.:;=?@^_~");
  EXPECT_EQ(generate::alphabet(all_sets(8, true)),
            "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-.:;=?@^_~");
  EXPECT_EQ(generate::alphabet(all_sets(8)).size(), 79u);
  EXPECT_EQ(generate::alphabet(all_sets(8, true)).size(), 74u);
  EXPECT_EQ(generate::alphabet(Chars{.upper = true, .avoid_ambiguous = true}).size(), 24u);
  EXPECT_EQ(generate::alphabet(Chars{.symbols = true, .avoid_ambiguous = true}), generate::SYMBOLS);
}

// Eight characters drawn freely from the 79 would lack a digit about one time in three, (69/79)^8
// being roughly 0.34. Ten thousand rounds would therefore expose a generator that does not make
// sure of each chosen set.
TEST(Generate, EveryChosenSetOccurs) {
  const std::string_view sets[] = {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                   "0123456789", generate::SYMBOLS};
  const std::string_view ambiguous = "01OlI";
  for (bool avoid : {false, true}) {
    for (int i = 0; i < 10000; ++i) {
      auto p = generate::generate(all_sets(8, avoid));
      ASSERT_TRUE(p);
      ASSERT_EQ(p->size(), 8u);
      for (auto set : sets) ASSERT_NE(p->view().find_first_of(set), std::string_view::npos) << set;
      if (avoid) {
        ASSERT_EQ(p->view().find_first_of(ambiguous), std::string_view::npos);
      }
    }
  }
  // The longest password from the smallest of these alphabets: without 0 and 1, eight digits are
  // left.
  for (int i = 0; i < 200; ++i) {
    auto p = generate::generate(Chars{.length = 128, .digits = true, .avoid_ambiguous = true});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 128u);
    ASSERT_EQ(p->view().find_first_not_of("23456789"), std::string_view::npos) << p->view();
  }
}

// Reads the list from the source tree at run time. A file that cannot be opened gives an empty
// vector, which the size comparison in the next test catches.
std::vector<std::string> lines_of_committed_list() {
  std::ifstream in(TOVARN_SOURCE_DIR "/lib/vault/data/eff_large_wordlist.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares word by word in order, so a lost, added or moved word fails; the size 7776 is what the
// strength figure per word rests on.
TEST(Generate, WordListIsTheCommittedList) {
  auto lines = lines_of_committed_list();
  auto words = generate::word_list();
  ASSERT_EQ(words.size(), 7776u);
  ASSERT_EQ(lines.size(), words.size());
  EXPECT_TRUE(std::equal(words.begin(), words.end(), lines.begin()));
  EXPECT_EQ(words.front(), "abacus");
  EXPECT_EQ(words.back(), "zoom");
}

TEST(Generate, PassphrasesAreWordsOfTheList) {
  auto lines = lines_of_committed_list();
  std::set<std::string, std::less<>> list(lines.begin(), lines.end());
  // The loop runs one step past the end so that the last piece is stored too: "a b" gives "a" and
  // "b", and an empty text gives one empty piece.
  auto split = [](std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == sep)
        out.emplace_back(text.substr(start, i - start)), start = i + 1;
    return out;
  };
  // A space separates here because words of the list can hold a hyphen, so splitting at hyphens
  // could yield more than four pieces. Undoing the capital must lead back to a word of the list,
  // which shows that nothing but the first letter was changed.
  for (int i = 0; i < 500; ++i) {
    auto p = generate::generate(Words{.count = 4, .separator = U' ', .capitalize = true});
    ASSERT_TRUE(p);
    auto words = split(p->view(), ' ');
    ASSERT_EQ(words.size(), 4u) << p->view();
    for (auto& w : words) {
      ASSERT_TRUE(w[0] >= 'A' && w[0] <= 'Z') << w;
      w[0] = static_cast<char>(w[0] - 'A' + 'a');
      ASSERT_TRUE(list.contains(w)) << w;
    }
  }
  for (int i = 0; i < 100; ++i) {
    auto p = generate::generate(Words{.count = 20, .separator = U'-'});
    ASSERT_TRUE(p);
    auto hyphens = std::count(p->view().begin(), p->view().end(), '-');
    EXPECT_GE(hyphens, 19);  // four words of the list hold a hyphen themselves
  }
  // With no separator given, the words stand directly together; the hyphen is allowed here because
  // a word may bring its own.
  auto joined = generate::generate(Words{.count = 3});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->view().find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
  // U+00B7 is the two bytes C2 B7 in UTF-8. Splitting at B7 finds the two separators between three
  // words and leaves each C2 at the end of the piece before it.
  auto dotted = generate::generate(Words{.count = 3, .separator = U'\u00B7'});
  ASSERT_TRUE(dotted);
  EXPECT_EQ(split(dotted->view(), '\xB7').size(), 3u);
}

// Strength is the number of independent choices times the base-2 logarithm of the choices at each:
// 6 words of 7776 give 77.55 bits, and 16 characters of 79 give 100.86.
TEST(Generate, Strength) {
  const double word_bits = std::log2(7776.0);
  EXPECT_DOUBLE_EQ(word_bits, 12.92481250360578);
  EXPECT_DOUBLE_EQ(Recipe(Words{.count = 6}).strength(), 6 * 12.92481250360578);
  EXPECT_DOUBLE_EQ(Recipe(all_sets(16)).strength(), 16 * std::log2(79.0));
  EXPECT_DOUBLE_EQ(Recipe(all_sets(16, true)).strength(), 16 * std::log2(74.0));
  EXPECT_EQ(fmt::format("{:.2f}", Recipe(Words{.count = 6}).strength()), "77.55");
  EXPECT_EQ(fmt::format("{:.2f}", Recipe(all_sets(16)).strength()), "100.86");
  EXPECT_EQ(fmt::format("{:.2f}", Recipe(all_sets(16, true)).strength()), "99.35");
  // Not checked: an out-of-range recipe still has a figure, one without sets has none.
  EXPECT_DOUBLE_EQ(Recipe(Words{.count = 2}).strength(), 2 * word_bits);
  // An empty alphabet has to be a case of its own, since the logarithm of 0 is minus infinity.
  EXPECT_EQ(Recipe(Chars{.length = 20}).strength(), 0.0);
}

// Pearson's chi-square over `bins` equally likely bins; the limits below are the 1e-6 quantiles,
// so a sound generator fails about once in a million runs.
double chi_square(const std::vector<std::uint64_t>& counts, std::uint64_t draws) {
  // The count each bin would have if the draws fell perfectly evenly; `counts` must not be empty,
  // as its size is the divisor.
  double expected = static_cast<double>(draws) / static_cast<double>(counts.size());
  double sum = 0;
  for (auto c : counts)
    sum += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  return sum;
}

TEST(Generate, RandomBelowIsUniform) {
  {
    // 100000 draws over ten values, so about 10000 are expected in each bin.
    std::vector<std::uint64_t> counts(10);
    const std::uint64_t draws = 100000;
    for (std::uint64_t i = 0; i < draws; ++i) {
      auto v = generate::random_below(10);
      ASSERT_TRUE(v);
      ASSERT_LT(*v, 10u);
      ++counts[*v];
    }
    EXPECT_LT(chi_square(counts, draws), 44.81);  // 9 degrees of freedom
  }
  {
    // Taking x mod n without rejection would make the lowest third twice as likely as the others.
    const std::uint32_t n = 3u << 30;
    // The bins are the thirds of the range, and `*v >> 30` gives 0, 1 or 2. Plain modulo would put
    // about 15000, 7500 and 7500 of the 30000 draws in them, a chi-square near 3750 against the
    // limit of 27.63.
    std::vector<std::uint64_t> counts(3);
    const std::uint64_t draws = 30000;
    for (std::uint64_t i = 0; i < draws; ++i) {
      auto v = generate::random_below(n);
      ASSERT_TRUE(v);
      ASSERT_LT(*v, n);
      ++counts[*v >> 30];
    }
    EXPECT_LT(chi_square(counts, draws), 27.63);  // 2 degrees of freedom
  }
  // A bound of 1 leaves 0 as the sole result, the smallest range the function is asked for here.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(generate::random_below(1), 0u);
}

}  // namespace
}  // namespace tovarn::vault
