/*
 * Estimates how hard a password is to guess and words the result for display. password_strength
 * walks the text once, gathering character classes, distinct characters and words, then turns them
 * into bits; strength_level maps bits to a level, and strength_line prints both. The bits may be
 * negative infinity, which the level and the line both cope with.
 */
#include "tovarn/pass/strength.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {
namespace {

// Single bits, so the classes found in a password can be joined with | in one value.
constexpr unsigned kLower = 1;
constexpr unsigned kUpper = 2;
constexpr unsigned kDigit = 4;
constexpr unsigned kSymbol = 8;
constexpr unsigned kBeyond = 16;

// Broken bytes, control characters and 127 belong to no class and so add nothing to the pool. The
// order matters: letters and digits are taken out before the wide symbol range, which includes the
// space.
unsigned class_of(const text::CodePoint& c) {
  if (!c.valid) return 0;
  const char32_t v = c.value;
  if (v >= U'a' && v <= U'z') return kLower;
  if (v >= U'A' && v <= U'Z') return kUpper;
  if (v >= U'0' && v <= U'9') return kDigit;
  if (v >= 32 && v <= 126) return kSymbol;
  if (v >= 128) return kBeyond;
  return 0;
}

// Adds up the sizes of the classes present: \"abc1\" has lower case and digits, so 26 + 10 = 36.
unsigned pool_size(unsigned classes) {
  unsigned pool = 0;
  if (classes & kLower) pool += 26;
  if (classes & kUpper) pool += 26;
  if (classes & kDigit) pool += 10;
  if (classes & kSymbol) pool += 33;
  if (classes & kBeyond) pool += 100;
  return pool;
}

bool is_separator(const text::CodePoint& c) {
  return c.valid && (c.value == U' ' || c.value == U'-' || c.value == U'.' || c.value == U'_');
}

}  // namespace

// Each limit belongs to the higher level: 50 is Fair and 70 is Strong.
StrengthLevel strength_level(double bits) {
  if (bits < 50) return StrengthLevel::Weak;
  if (bits < 70) return StrengthLevel::Fair;
  return StrengthLevel::Strong;
}

PasswordStrength password_strength(std::string_view password) {
  if (password.empty()) return {StrengthLevel::Weak, 0};

  // The characters themselves are part of the password: the list that finds the distinct ones
  // wipes itself.
  std::vector<char32_t, base::ZeroingAllocator<char32_t>> seen;
  // The byte count is at least the number of code points, so the list does not have to grow.
  seen.reserve(password.size());
  std::size_t count = 0;
  unsigned classes = 0;
  std::size_t words = 0;
  bool all_letters = true;  // every word so far is letters only
  std::size_t word_length = 0;
  bool word_letters = true;
  // Runs of separators make no empty words: \"a--b\" counts two. The call after the loop closes a
  // last word that no separator follows.
  auto end_word = [&] {
    if (word_length == 0) return;
    ++words;
    all_letters = all_letters && word_letters;
    word_length = 0;
    word_letters = true;
  };

  for (std::string_view rest = password; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    ++count;
    classes |= class_of(c);
    // A broken byte is kept apart from every code point, and from other byte values.
    seen.push_back(c.valid ? c.value : 0x110000 + static_cast<unsigned char>(rest[0]));
    if (is_separator(c)) {
      end_word();
    } else {
      ++word_length;
      word_letters = word_letters && text::is_alphabetic(c);
    }
    rest.remove_prefix(c.length);
  }
  end_word();

  // std::unique drops only neighbouring repeats, so the list must be sorted first.
  std::sort(seen.begin(), seen.end());
  const auto distinct =
      static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
  // Repeats count for little: \"aaaaaaaa\" has 8 characters but 1 distinct, so 2 count, giving 2 *
  // log2(26), about 9.4 bits.
  const std::size_t effective = std::min(2 * distinct, count);
  const unsigned pool = pool_size(classes);
  double bits = pool == 0 ? -std::numeric_limits<double>::infinity()
                          : std::log2(static_cast<double>(pool)) * static_cast<double>(effective);
  // Words are guessed from a dictionary, not letter by letter.
  if (words >= 3 && all_letters) bits = std::min(bits, 12.9 * static_cast<double>(words));
  // For \"correct horse battery staple\" the letters give about 153 bits, but four words cap it at
  // 4 * 12.9 = 51.6, which is Fair.
  return {strength_level(bits), bits};
}

std::string_view strength_label(StrengthLevel level) {
  switch (level) {
    case StrengthLevel::Weak:
      return "weak";
    case StrengthLevel::Fair:
      return "fair";
    case StrengthLevel::Strong:
      return "strong";
  }
  // Reached only by a value outside the enum, which gets the lowest label.
  return "weak";
}

std::string strength_line(const PasswordStrength& strength) {
  // Zero and negative infinity both print as 0. Halves go to the even number: 50.5 gives 50 and
  // 51.5 gives 52.
  double whole = 0;
  if (strength.bits > 0) {
    whole = std::round(strength.bits);  // a half goes up here, then back down when odd
    if (whole - strength.bits == 0.5 && std::fmod(whole, 2) != 0) whole -= 1;
  }
  return fmt::format("Strength: {} (about {:.0f} bits)", strength_label(strength.level), whole);
}

}  // namespace tovarn::pass
