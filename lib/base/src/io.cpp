/*
 * Owns file descriptors and does whole-buffer reads and writes under one optional deadline. The
 * deadline is a point in time, not a duration, so retries and partial transfers all draw on the
 * same allowance. The loops poll through wait_ready before each transfer when a deadline is set,
 * and otherwise go straight to the system call.
 */
#include "tovarn/base/io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tovarn::base {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void, std::error_code> UniqueFd::close() {
  // Ownership is given up before closing, so the destructor or a later reset cannot close the same
  // number twice, even after an error.
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

Deadline earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

Result<void, std::error_code> wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounding up turns 0.3 ms left into a 1 ms wait; rounding down would report a timeout
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
      // The cap keeps the count within int; if poll returns at the cap, the loop works out the
      // time left again.
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return std::unexpected(last_error());
  }
}

Result<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out,
                                               Deadline deadline) {
  std::size_t got = 0;
  while (got < out.size()) {
    if (deadline) TOVARN_TRY_VOID(wait_ready(fd, POLLIN, deadline));
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // Readiness may be spurious; the deadline still holds on the next wait.
      if (errno == EINTR || (deadline && would_block(errno))) continue;
      return std::unexpected(last_error());
    }
    // End of stream is no error: the caller sees it as a count smaller than out.size().
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes,
                                        Deadline deadline) {
  // Starts with send because MSG_NOSIGNAL turns a gone peer into EPIPE instead of SIGPIPE;
  // ENOTSOCK moves the rest of the call to write.
  bool socket = true;
  while (!bytes.empty()) {
    if (deadline) TOVARN_TRY_VOID(wait_ready(fd, POLLOUT, deadline));
    ssize_t n;
    if (socket) {
      // With a deadline the kernel must not block inside the call past it.
      n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
      if (n < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      n = ::write(fd, bytes.data(), bytes.size());
    }
    if (n < 0) {
      if (errno == EINTR || (deadline && would_block(errno))) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tovarn::base
