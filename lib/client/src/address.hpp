#pragma once
// The address rule: which host and port a server address text stands for.

#include <optional>
#include <string>
#include <string_view>

#include "tovarn/client/client.hpp"

namespace tovarn::client::detail {

// "1.2.3.4:80" or "[::1]:80" as one address; nothing for any other text.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The text handed to the resolver: `address` with ":7710" added where it names no port.
std::string with_default_port(std::string_view address);

}  // namespace tovarn::client::detail
