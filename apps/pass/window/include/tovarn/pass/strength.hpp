#pragma once
// How strong a new master password looks while it is typed. The estimate only informs: nothing
// refuses a password for its level.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovarn::pass {

enum class StrengthLevel : std::uint8_t { Weak, Fair, Strong };

struct PasswordStrength {
  StrengthLevel level = StrengthLevel::Weak;
  // Estimated entropy. Negative infinity for a text made only of characters of no class
  // (control characters, broken bytes).
  double bits = 0;
  friend bool operator==(const PasswordStrength&, const PasswordStrength&) = default;
};

// The estimate for a typed text, taken as UTF-8 that may be broken: a broken byte is one
// character of no class, and not a letter. Keeps no copy of the text that is not wiped.
[[nodiscard]] PasswordStrength password_strength(std::string_view password);

// Below 50 bits weak, below 70 fair, else strong.
[[nodiscard]] StrengthLevel strength_level(double bits);

// "weak", "fair" or "strong".
[[nodiscard]] std::string_view strength_label(StrengthLevel level);

// "Strength: fair (about 64 bits)": the bits rounded to a whole number, a half to the even one;
// bits below 0 (no class at all) show as 0.
[[nodiscard]] std::string strength_line(const PasswordStrength& strength);

}  // namespace tovarn::pass
