/*
 * Fills the buffer from getrandom, looping because a large request can be cut short or interrupted
 * by a signal before it is complete.
 */
#include "tovarn/base/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace tovarn::base {

Result<void, std::error_code> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tovarn::base
