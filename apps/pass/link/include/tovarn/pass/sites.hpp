#pragma once
// Which stored logins belong to which page. A login keeps its websites as free texts (a bare
// host, a full address, an IP number with a port); the browser names its page by a full address.
// Both are reduced to a `Site` and compared by scheme, host and port. Pure functions: no state,
// no failure other than "does not parse" or "does not fit".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarn::pass {

// An address in canonical form. Lower-casing here touches the ASCII letters A to Z only.
struct Site {
  std::string scheme;  // lower-cased; ASCII letters, digits, "+", "-", "."; never empty
  // Lower-cased, without user information, port, IPv6 brackets or dots at its end; never empty.
  // Other characters, non-ASCII ones included, are kept as they are.
  std::string host;
  std::optional<std::uint16_t> port;  // only when the address names one; never a default
  friend bool operator==(const Site&, const Site&) = default;
};

namespace browsers {

// The site of an address already split at its first "://" into the scheme and the rest; none
// when the scheme or the authority is malformed, the port is not 0 to 65535, or no host is left.
// A page address without "://" is not an address to parse.
[[nodiscard]] std::optional<Site> parse_host(std::string_view scheme, std::string_view rest);

// Whether a stored website fits the page. The website is trimmed of Unicode white space and
// taken as https when it names no scheme. Only http and https websites fit: http ones fit http
// and https pages, https ones https pages. The page's host must be the website's (a leading
// "www." of the website dropped) or end with "." and it. Ports must both be absent or equal.
[[nodiscard]] bool site_matches(std::string_view website, const Site& page);

}  // namespace browsers
}  // namespace tovarn::pass
