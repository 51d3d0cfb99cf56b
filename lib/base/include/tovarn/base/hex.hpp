#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarn::base {

// Lower-case hex digits.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Decodes hex digits of either case into exactly `out.size()` bytes; false on a wrong length or
// a character that is not a hex digit (out is then unspecified).
[[nodiscard]] bool from_hex(std::string_view text, std::span<std::uint8_t> out);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace tovarn::base
