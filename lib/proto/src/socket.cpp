#include "tovarn/proto/socket.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tovarn::proto {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
    frame_limit_ = other.frame_limit_;
    deadline_ = other.deadline_;
  }
  return *this;
}

int Socket::release() {
  return std::exchange(fd_, -1);
}

void Socket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

base::Deadline Socket::next_deadline() const {
  return base::earlier(base::from_now(frame_limit_), deadline_);
}

base::Result<void, std::error_code> Socket::write_all(std::span<const std::uint8_t> bytes) const {
  // The limit is per frame's worth of bytes, so a long message on a slow link still leaves.
  constexpr std::size_t kSlice = 4 + 65535;
  while (!bytes.empty()) {
    auto slice = bytes.first(std::min(bytes.size(), kSlice));
    TOVARN_TRY_VOID(base::write_all(fd_, slice, next_deadline()));
    bytes = bytes.subspan(slice.size());
  }
  return {};
}

wire::FrameResult<std::optional<wire::Bytes>> Socket::read_frame(std::uint64_t max) const {
  return wire::codec::read_frame(fd_, max, next_deadline());
}

}  // namespace tovarn::proto
