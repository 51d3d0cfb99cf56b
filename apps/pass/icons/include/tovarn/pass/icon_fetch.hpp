#pragma once
// Fetching and decoding one site's icon, on the site-icon thread. A fetch asks the site's home
// page for its icon links and tries at most three of them, then "favicon.ico", over HTTPS with
// fixed limits (8 s per request, 3 redirects, 256 KiB for the page, 512 KiB for an icon, a status
// of 400 to 599 fails, the user agent "tovarn-pass"), checking servers against the compiled-in
// public roots. Every address the client would connect to passes `Guard` first, so a site cannot
// steer it at this machine or its network. Nothing here writes to disk or standard error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"

struct sockaddr;

namespace tovarn::pass::siteicons {

// The largest icon side kept; pictures are scaled to fit.
inline constexpr std::uint32_t kIconSide = 64;
// Body limits: the home page and each icon.
inline constexpr std::size_t kPageLimit = 262144;
inline constexpr std::size_t kIconLimit = 524288;

// An RGBA picture, 1 to 64 pixels a side, rows from the top, 8 bits a channel, alpha straight.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
  friend bool operator==(const Icon&, const Icon&) = default;
};

namespace icon_error {
// "request failed: {}", the HTTPS client's text.
struct Request {
  std::string text;
  friend bool operator==(const Request&, const Request&) = default;
};
// "the icon cannot be read: {}", the decoder's text.
struct Unreadable {
  std::string text;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace icon_error

struct IconError : base::ErrorVariant<icon_error::Request, icon_error::Unreadable> {
  using Request = icon_error::Request;
  using Unreadable = icon_error::Unreadable;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const IconError& e);
std::optional<base::Cause> cause(const IconError& e);

// The address check the HTTPS client runs on every address it would open a socket to.
struct Guard {
  bool allow_private = false;

  // Whether the client may connect there: every IPv4 and IPv6 address when `allow_private`,
  // else only public ones; no other kind of address.
  [[nodiscard]] bool allows(const sockaddr& address) const;

  // False for 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24,
  // 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24, 224/4 and 240/4.
  [[nodiscard]] static bool is_public_v4(std::array<std::uint8_t, 4> address);
  // False for ::, ::1, fe80::/10, fc00::/7, ff00::/8, and ::ffff:a.b.c.d when a.b.c.d is not.
  [[nodiscard]] static bool is_public_v6(const std::array<std::uint8_t, 16>& address);
};

// For tests only: no program sets these. Extra trusted roots (PEM) beside the compiled-in ones,
// and libcurl's name-to-address (CURLOPT_RESOLVE) and connect-to (CURLOPT_CONNECT_TO) entries.
struct FetchOptions {
  std::string extra_roots_pem{};
  std::vector<std::string> resolve{};
  std::vector<std::string> connect_to{};
};

// The site's icon: from the links of its home page "https://{host}/" (at most three, joined to
// the page's final address), then "https://{host}/favicon.ico"; the first that downloads and
// decodes. On failure, that of the last candidate. `allow_http` asks for the page over "http"
// and lets plain HTTP through; `allow_private` goes to `Guard`. Blocks while it fetches.
[[nodiscard]] base::Result<Icon, IconError> fetch_icon(std::string_view host, bool allow_http,
                                                       bool allow_private,
                                                       const FetchOptions& options = {});

// The picture in `bytes`, which must be a PNG, ICO or BMP by its own signature, at most 1024
// pixels a side and decodable within 32 MiB, scaled to fit 64 × 64 (Lanczos, three lobes) and
// returned as 8-bit straight-alpha RGBA. Failures are `IconError::Unreadable`.
[[nodiscard]] base::Result<Icon, IconError> decode_icon(std::span<const std::uint8_t> bytes);

// RGBA pixels scaled to fit 64 × 64 keeping their proportions, each side rounded and at least 1,
// with a Lanczos filter of three lobes on straight (not premultiplied) channels; a picture that
// already has the new size comes back unchanged. Empty pictures and a wrong byte count are the
// caller's fault.
[[nodiscard]] Icon fit_icon(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba);

}  // namespace tovarn::pass::siteicons
