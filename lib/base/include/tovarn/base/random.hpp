#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace tovarn::base {

// Fills `out` from getrandom(2), retrying interruptions and short reads.
[[nodiscard]] std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> out);

}  // namespace tovarn::base
