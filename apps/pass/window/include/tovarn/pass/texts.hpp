#pragma once
// Short texts the vault window's pages and notices share.

#include <cstdint>
#include <string>

namespace tovarn::pass {

// A duration as notices name it: "45 s", "1 minute", "1 min 30 s", "2 hours", "2 h 1 min" (the
// seconds of a duration of hours left out).
[[nodiscard]] std::string short_duration(std::uint64_t seconds);

}  // namespace tovarn::pass
