#include "tovarn/proto/socket.hpp"

#include <algorithm>

namespace tovarn::proto {

base::Deadline Socket::next_deadline() const {
  return base::earlier(base::from_now(frame_limit_), deadline_);
}

base::Result<void, std::error_code> Socket::write_all(std::span<const std::uint8_t> bytes) const {
  // The limit is per frame's worth of bytes, so a long message on a slow link still leaves.
  constexpr std::size_t kSlice = 4 + 65535;
  while (!bytes.empty()) {
    auto slice = bytes.first(std::min(bytes.size(), kSlice));
    TOVARN_TRY_VOID(base::write_all(fd_.get(), slice, next_deadline()));
    bytes = bytes.subspan(slice.size());
  }
  return {};
}

wire::FrameResult<std::optional<wire::Bytes>> Socket::read_frame(std::uint64_t max) const {
  return wire::codec::read_frame(fd_.get(), max, next_deadline());
}

}  // namespace tovarn::proto
