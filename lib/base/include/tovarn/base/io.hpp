#pragma once
// Reading and writing whole buffers on a descriptor: interruptions and short transfers are
// continued here, and nowhere else. With a deadline, a peer that sends or takes a byte now and
// then cannot stretch one transfer beyond it: every wait counts against the same point in time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include "tovarn/base/result.hpp"

namespace tovarn::base {

// A descriptor that is closed when its owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int release();
  void reset(int fd = -1);
  // Closes now and reports the close's own failure, which a write may only show there.
  [[nodiscard]] Result<void, std::error_code> close();

 private:
  int fd_ = -1;
};

using Clock = std::chrono::steady_clock;
// No value: wait as long as it takes.
using Deadline = std::optional<Clock::time_point>;

// The earlier of two deadlines.
[[nodiscard]] Deadline earlier(Deadline a, Deadline b);
// `limit` from now.
[[nodiscard]] inline Deadline from_now(Clock::duration limit) {
  return Clock::now() + limit;
}

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). Once the deadline has passed the
// error is ETIMEDOUT ("Connection timed out").
[[nodiscard]] Result<void, std::error_code> wait_ready(int fd, short events, Deadline deadline);

// Reads until `out` is full or the stream ends; the count is less than out.size() only at the
// end of the stream.
[[nodiscard]] Result<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out,
                                                             Deadline deadline = std::nullopt);

// Writes every byte. On a socket a peer that has gone away is EPIPE, never a signal.
[[nodiscard]] Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes,
                                                      Deadline deadline = std::nullopt);

}  // namespace tovarn::base
