#pragma once
// The loop's clock and the relative-time text.

#include <chrono>
#include <cstdint>
#include <string>

namespace tovarn::ui {

// Monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME), so an idle lock
// set for five minutes fires after a suspend that lasted an hour.
struct BootClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using Instant = BootClock::time_point;

// "just now", "5 min ago", "3 days ago": how long before `now_ms` the time `then_ms` lies (both
// milliseconds since 1970). A time in the future reads "just now".
std::string time_ago(std::uint64_t then_ms, std::uint64_t now_ms);

}  // namespace tovarn::ui
