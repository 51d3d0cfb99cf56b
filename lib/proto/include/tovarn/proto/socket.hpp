#pragma once
// An owned stream socket: closed when its owner goes away. Every frame read and every write on
// it has a time limit, so a peer that stalls or trickles cannot hold its reader for ever; an
// opening deadline can bound a whole exchange on top of that.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include "tovarn/base/io.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {

// The most one frame may take to arrive, or one write to leave.
inline constexpr std::chrono::milliseconds kFrameTimeLimit = std::chrono::seconds(30);

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] explicit operator bool() const { return bool(fd_); }
  [[nodiscard]] int release() { return fd_.release(); }
  void close() { fd_.reset(); }

  void set_frame_time_limit(std::chrono::milliseconds limit) { frame_limit_ = limit; }
  // Until it is cleared (nothing), every read and write also ends at this point.
  void set_deadline(base::Deadline deadline) { deadline_ = deadline; }
  [[nodiscard]] base::Deadline deadline() const { return deadline_; }

  // Sends every byte, each frame's worth within the time limit. A peer that has gone away is an
  // EPIPE error, never a signal; one that stops reading is ETIMEDOUT.
  [[nodiscard]] base::Result<void, std::error_code> write_all(
      std::span<const std::uint8_t> bytes) const;

  // One frame within the time limit (codec::read_frame); a time-out is Io with ETIMEDOUT.
  [[nodiscard]] wire::FrameResult<std::optional<wire::Bytes>> read_frame(std::uint64_t max) const;

 private:
  [[nodiscard]] base::Deadline next_deadline() const;

  base::UniqueFd fd_;
  std::chrono::milliseconds frame_limit_ = kFrameTimeLimit;
  base::Deadline deadline_;
};

}  // namespace tovarn::proto
