#pragma once
// Generated passwords and passphrases, drawn uniformly from the operating system's random source.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tovarn/base/secret.hpp"
#include "tovarn/vault/error.hpp"

namespace tovarn::vault {

// What to generate: random characters from chosen sets, or random words.
struct Recipe {
  struct Characters {
    std::uint64_t length = 0;  // 8 to 128
    bool lower = false;
    bool upper = false;
    bool digits = false;
    bool symbols = false;
    bool avoid_ambiguous = false;  // leave out 0, 1, O, l and I
    friend bool operator==(const Characters&, const Characters&) = default;
  };
  struct Words {
    std::uint64_t count = 0;  // 3 to 20
    std::optional<char32_t> separator = std::nullopt;
    bool capitalize = false;
    friend bool operator==(const Words&, const Words&) = default;
  };

  Recipe(Characters c) : kind(c) {}  // NOLINT: implicit by design
  Recipe(Words w) : kind(w) {}       // NOLINT: implicit by design

  // Refuses a recipe out of its limits, before anything is drawn.
  [[nodiscard]] Result<void> check() const;
  // The recipe's entropy in bits; 0 for characters with no set chosen. Does not check the recipe.
  [[nodiscard]] double strength() const;

  std::variant<Characters, Words> kind;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

namespace generate {

inline constexpr std::string_view SYMBOLS = "!#$%&*+-.:;=?@^_~";

// The chosen sets of a characters recipe, each filtered, in the order lower, upper, digits,
// symbols, concatenated.
[[nodiscard]] std::string alphabet(const Recipe::Characters& recipe);

// A new password or passphrase.
[[nodiscard]] Result<base::SecretString> generate(const Recipe& recipe);

// A uniform number from 0 to n - 1 (n > 0).
[[nodiscard]] Result<std::uint32_t> random_below(std::uint32_t n);

// The passphrase word list, one entry per line of the EFF long word list.
[[nodiscard]] std::span<const std::string_view> word_list();

}  // namespace generate
}  // namespace tovarn::vault
