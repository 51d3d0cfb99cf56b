#pragma once
// Steps of the per-server files that tests reach directly.

#include <filesystem>
#include <string>
#include <string_view>

#include "tovarn/client/servers.hpp"

namespace tovarn::client::detail {

// The most a per-server text file may hold.
inline constexpr std::size_t kMaxTextFile = 1 << 20;

// After a connection without a pin: pins `presented`, or, when another process pinned first,
// checks that its pin is the same key. True when this call wrote the pin.
[[nodiscard]] Result<bool> settle_pin(const ServerDirs& dirs, const proto::PublicKey& presented);

}  // namespace tovarn::client::detail
