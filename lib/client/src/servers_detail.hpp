#pragma once
// Steps of the per-server files that tests reach directly.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tovarn/client/servers.hpp"

namespace tovarn::client::detail {

// The most a per-server text file may hold.
inline constexpr std::size_t kMaxTextFile = 1 << 20;

// A temporary sibling name unique to this process and thread: "{name}.{pid}.ThreadId({tid}).tmp".
std::string temp_name(std::string_view name);

// After a connection without a pin: pins `presented`, or, when another process pinned first,
// checks that its pin is the same key. True when this call wrote the pin.
[[nodiscard]] std::expected<bool, ClientError> settle_pin(const ServerDirs& dirs,
                                                          const proto::PublicKey& presented);

}  // namespace tovarn::client::detail
