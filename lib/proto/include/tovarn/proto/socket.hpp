#pragma once
// An owned stream socket: closed when its owner goes away.

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace tovarn::proto {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int release();
  void close();

  // Sends every byte, continuing after interruptions and short writes. A peer that has gone
  // away is an EPIPE error, never a signal.
  [[nodiscard]] std::expected<void, std::error_code> write_all(
      std::span<const std::uint8_t> bytes) const;

 private:
  int fd_ = -1;
};

}  // namespace tovarn::proto
