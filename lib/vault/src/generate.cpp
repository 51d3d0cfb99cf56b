/*
 * Makes random passwords and passphrases from a Recipe and estimates their strength in bits.
 * generate checks the recipe first and then hands it to password or passphrase, which rely on the
 * limits checked there. Both take their choices from random_below, so an even spread there is what
 * makes the strength figure meaningful.
 */
#include "tovarn/vault/generate.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/random.hpp"

extern const unsigned char eff_large_wordlist[];
extern const std::size_t eff_large_wordlist_size;

namespace tovarn::vault {
namespace {

constexpr std::uint64_t kMinLength = 8;
constexpr std::uint64_t kMaxLength = 128;
constexpr std::uint64_t kMinWords = 3;
constexpr std::uint64_t kMaxWords = 20;

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";

// Filtering leaves 25 lower-case letters, 24 upper-case letters and 8 digits, so no set of those
// three becomes empty. password needs that, because it waits for a character from each chosen set.
bool ambiguous(char c) {
  return c == '0' || c == '1' || c == 'O' || c == 'l' || c == 'I';
}

// The chosen sets, each filtered, in their fixed order.
std::vector<std::string> chosen_sets(const Recipe::Characters& r) {
  std::vector<std::string> sets;
  auto add = [&](bool chosen, std::string_view set) {
    if (!chosen) return;
    std::string& s = sets.emplace_back();
    for (char c : set)
      if (!r.avoid_ambiguous || !ambiguous(c)) s.push_back(c);
  };
  add(r.lower, kLower);
  add(r.upper, kUpper);
  add(r.digits, kDigits);
  add(r.symbols, generate::SYMBOLS);
  return sets;
}

std::unexpected<VaultError> out_of_range(std::string_view what, std::uint64_t value,
                                         std::uint64_t min, std::uint64_t max) {
  return std::unexpected<VaultError>(VaultError::RecipeOutOfRange{
      fmt::format("{} is {}, allowed are {} to {}", what, value, min, max)});
}

void append_utf8(base::SecretString& out, char32_t c) {
  // A separator that is no Unicode scalar value still leaves the passphrase valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  // Each byte after the first carries six bits. U+2013, for example, falls in the three-byte range
  // and becomes E2 80 93.
  auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (c < 0x80) {
    out.push_back(byte(c));
  } else if (c < 0x800) {
    out.push_back(byte(0xC0 | c >> 6));
    out.push_back(byte(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(byte(0xE0 | c >> 12));
    out.push_back(byte(0x80 | (c >> 6 & 0x3F)));
    out.push_back(byte(0x80 | (c & 0x3F)));
  } else {
    out.push_back(byte(0xF0 | c >> 18));
    out.push_back(byte(0x80 | (c >> 12 & 0x3F)));
    out.push_back(byte(0x80 | (c >> 6 & 0x3F)));
    out.push_back(byte(0x80 | (c & 0x3F)));
  }
}

Result<base::SecretString> passphrase(const Recipe::Words& r) {
  auto words = generate::word_list();
  base::SecretString out;
  for (std::uint64_t i = 0; i < r.count; ++i) {
    TOVARN_TRY(index, generate::random_below(static_cast<std::uint32_t>(words.size())));
    // Written before each word but the first, so three words get two separators and none trails.
    if (i > 0 && r.separator) append_utf8(out, *r.separator);
    std::string_view word = words[index];
    if (r.capitalize && !word.empty() && word[0] >= 'a' && word[0] <= 'z') {
      out.push_back(static_cast<char>(word[0] - 'a' + 'A'));
      word.remove_prefix(1);
    }
    out.append(word);
  }
  return out;
}

// Draws whole passwords until one holds a character from each chosen set. Starting over, rather
// than swapping in a missing kind, keeps all passwords that qualify equally likely. It needs a
// checked recipe: with no set there is nothing to draw from, and a length below the number of sets
// would never end the loop.
Result<base::SecretString> password(const Recipe::Characters& r) {
  auto sets = chosen_sets(r);
  std::string pool;
  std::vector<std::size_t> set_of;  // pool index -> set index
  for (std::size_t s = 0; s < sets.size(); ++s) {
    pool += sets[s];
    set_of.insert(set_of.end(), sets[s].size(), s);
  }
  base::SecretString out;
  out.reserve(r.length);
  while (true) {
    // One flag for each set chosen_sets can add, cleared for every attempt.
    std::array<bool, 4> seen{};
    for (std::uint64_t i = 0; i < r.length; ++i) {
      TOVARN_TRY(index, generate::random_below(static_cast<std::uint32_t>(pool.size())));
      out.push_back(pool[index]);
      seen[set_of[index]] = true;
    }
    bool all = true;
    for (std::size_t s = 0; s < sets.size(); ++s) all = all && seen[s];
    if (all) return out;
    out.clear();
  }
}

}  // namespace

Result<void> Recipe::check() const {
  return std::visit(base::Overloaded{
                        [](const Characters& r) -> Result<void> {
                          if (!r.lower && !r.upper && !r.digits && !r.symbols)
                            return std::unexpected(VaultError::RecipeOutOfRange{
                                "choose at least one kind of character"});
                          if (r.length < kMinLength || r.length > kMaxLength)
                            return out_of_range("length", r.length, kMinLength, kMaxLength);
                          return {};
                        },
                        [](const Words& r) -> Result<void> {
                          if (r.count < kMinWords || r.count > kMaxWords)
                            return out_of_range("number of words", r.count, kMinWords, kMaxWords);
                          return {};
                        },
                    },
                    kind);
}

// For words, 7776 stands for the length of the word list and must change with it: 6 words give
// about 77.5 bits. For characters, 20 lower-case letters out of 26 give about 94.
double Recipe::strength() const {
  return std::visit(
      base::Overloaded{
          [](const Characters& r) {
            std::size_t size = generate::alphabet(r).size();
            // A recipe can be measured before it is checked, and log2 of zero is minus infinity.
            if (size == 0) return 0.0;
            return static_cast<double>(r.length) * std::log2(static_cast<double>(size));
          },
          [](const Words& r) { return static_cast<double>(r.count) * std::log2(7776.0); },
      },
      kind);
}

namespace generate {

std::string alphabet(const Recipe::Characters& recipe) {
  std::string out;
  for (const auto& set : chosen_sets(recipe)) out += set;
  return out;
}

Result<base::SecretString> generate(const Recipe& recipe) {
  TOVARN_TRY_VOID(recipe.check());
  return std::visit(base::Overloaded{
                        [](const Recipe::Characters& r) { return password(r); },
                        [](const Recipe::Words& r) { return passphrase(r); },
                    },
                    recipe.kind);
}

Result<std::uint32_t> random_below(std::uint32_t n) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (n == 0) n = 1;  // not a range; answer as for 1 rather than divide by zero
  // The largest multiple of n that fits. For n = 10 it is 4294967290, so draws from there up are
  // thrown away and each remainder comes up equally often; a plain x % n would favour the low
  // ones. At most half of the draws are rejected, whatever n is.
  std::uint32_t limit = kMax - kMax % n;
  while (true) {
    std::array<std::uint8_t, 4> bytes;
    if (auto r = base::random_bytes(bytes); !r)
      return std::unexpected(VaultError::Random{r.error()});
    std::uint32_t x = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                      std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    base::wipe(bytes);
    if (x < limit) return x % n;
  }
}

// Split once, on the first call; the views point into the embedded text and copy nothing.
std::span<const std::string_view> word_list() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    std::string_view all(reinterpret_cast<const char*>(eff_large_wordlist),
                         eff_large_wordlist_size);
    while (!all.empty()) {
      std::size_t nl = all.find('\n');
      out.push_back(all.substr(0, nl));
      // Takes a last word that has no newline after it. With a final newline the text runs empty
      // instead, so no empty word is added.
      if (nl == std::string_view::npos) break;
      all.remove_prefix(nl + 1);
    }
    return out;
  }();
  return words;
}

}  // namespace generate
}  // namespace tovarn::vault
