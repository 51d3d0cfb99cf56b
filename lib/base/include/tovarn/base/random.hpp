#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "tovarn/base/result.hpp"

namespace tovarn::base {

// Fills `out` from getrandom(2), retrying interruptions and short reads: the one source of
// random bytes whose failure is reported.
[[nodiscard]] Result<void, std::error_code> random_bytes(std::span<std::uint8_t> out);

}  // namespace tovarn::base
