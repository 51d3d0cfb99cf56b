/*
 * Reduces a stored website to a `Site` and compares it with the page's. `site_matches` trims the
 * text, supplies https when there is no "://" and hands both parts to `parse_host`; the page comes
 * in as a `Site` already. The comparison is byte for byte, so it relies on both sides having been
 * lower-cased in the same way.
 */
#include "tovarn/pass/sites.hpp"

#include <algorithm>

#include "tovarn/text/text.hpp"

namespace tovarn::pass::browsers {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Decimal 0 to 65535 with at most one leading "+"; leading zeros are fine.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // So "a.example:" is refused, not read as an address without a port.
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `value` gets no higher than 65535 * 10 + 9 and a long run of
    // digits cannot overflow it.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<Site> parse_host(std::string_view scheme, std::string_view rest) {
  if (scheme.empty()) return std::nullopt;
  Site site;
  site.scheme = ascii_lower(scheme);
  if (!std::ranges::all_of(site.scheme, is_scheme_char)) return std::nullopt;

  // Cut off first, so an "@" or ":" in a path or query does not count: "a.example/@b.example" has
  // the host "a.example".
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      // After the bracket comes either nothing or a ":" with at least one character: "[::1]:" is
      // refused.
      if (after.size() < 2 || after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  } else {
    host = authority;
  }
  if (port_text) {
    site.port = parse_port(*port_text);
    if (!site.port) return std::nullopt;
  }

  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  site.host = ascii_lower(host);
  return site;
}

bool site_matches(std::string_view website, const Site& page) {
  auto trimmed = text::trim(website);
  std::string_view scheme = "https";
  std::string_view rest = trimmed;
  if (auto sep = trimmed.find("://"); sep != std::string_view::npos) {
    scheme = trimmed.substr(0, sep);
    rest = trimmed.substr(sep + 3);
  }
  auto site = parse_host(scheme, rest);
  if (!site) return false;

  bool scheme_fits = site->scheme == "https"  ? page.scheme == "https"
                     : site->scheme == "http" ? page.scheme == "http" || page.scheme == "https"
                                              : false;
  std::string_view host = site->host;
  if (host.starts_with("www.")) host.remove_prefix(4);
  std::string_view page_host = page.host;
  bool host_fits =
      page_host == host || (page_host.size() > host.size() && page_host.ends_with(host) &&
                            page_host[page_host.size() - host.size() - 1] == '.');
  return scheme_fits && host_fits && site->port == page.port;
}

}  // namespace tovarn::pass::browsers
