#pragma once
// What the accepting thread does after a failed accept. Out of descriptors, accept fails at once
// every time: going straight back would spin a core and flood standard error.

#include <chrono>
#include <optional>
#include <system_error>

namespace tovarn::pass {

class AcceptFailures {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPause{100};
  static constexpr std::chrono::seconds kRepeatEvery{1};

  // Whether to write this failure: not when it repeats the last one written less than a second
  // ago.
  [[nodiscard]] bool should_write(std::error_code error, Clock::time_point now) {
    if (last_ && *last_ == error && now - last_at_ < kRepeatEvery) return false;
    last_ = error;
    last_at_ = now;
    return true;
  }

  // Interrupted, or the peer gave up before it was accepted: nothing is short, try again now.
  [[nodiscard]] static bool pause_after(std::error_code error) {
    return error != std::errc::interrupted && error != std::errc::connection_aborted;
  }

 private:
  std::optional<std::error_code> last_;
  Clock::time_point last_at_{};
};

}  // namespace tovarn::pass
