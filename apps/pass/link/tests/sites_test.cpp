#include "tovarn/pass/sites.hpp"

#include <gtest/gtest.h>

namespace tovarn::pass::browsers {
namespace {

std::string show(const std::optional<Site>& site) {
  if (!site) return "none";
  std::string out = site->scheme + " " + site->host;
  if (site->port) out += " " + std::to_string(*site->port);
  return out;
}

// A page address as every caller splits it: at the first "://".
Site page(std::string_view address) {
  auto sep = address.find("://");
  EXPECT_NE(sep, std::string_view::npos) << address;
  auto site = parse_host(address.substr(0, sep), address.substr(sep + 3));
  EXPECT_TRUE(site) << address;
  return site.value_or(Site{});
}

TEST(Sites, ParseHost) {
  struct Case {
    std::string_view scheme, rest;
    std::string site;  // "scheme host [port]" or "none"
  };
  const Case cases[] = {
      {"HTTPS", "Www.X.Y.:8443/path?q#f", "https www.x.y 8443"},
      {"https", "user:pw@Www.X.Y.:8443/path?q#f", "https www.x.y 8443"},
      {"https", "a@b@Www.X.Y.:8443/path", "https www.x.y 8443"},
      {"https", "a@b/c@d", "https b"},  // an "@" after the path is not user information
      {"https", "x.y?q=a@b", "https x.y"},
      {"https", "x.y#f:1", "https x.y"},
      {"https", "[::1]:8080/", "https ::1 8080"},
      {"https", "[::1]", "https ::1"},
      {"https", "[FE80::A]", "https fe80::a"},
      {"https", "[::1]z", "none"},
      {"https", "[::1]:", "none"},
      {"https", "[::1", "none"},
      {"https", "[]", "none"},
      {"https", "[]:80", "none"},
      {"https", "x.y:", "none"},
      {"https", "x.y:+80", "https x.y 80"},
      {"https", "x.y:+", "none"},
      {"https", "x.y:-", "none"},
      {"https", "x.y:-1", "none"},
      {"https", "x.y:++80", "none"},
      {"https", "x.y:80a", "none"},
      {"https", "x.y:0", "https x.y 0"},
      {"https", "x.y:00443", "https x.y 443"},
      {"https", "x.y:65535", "https x.y 65535"},
      {"https", "x.y:65536", "none"},
      {"https", "x.y:99999999999999999999", "none"},
      {"https", "::1", "https : 1"},  // without brackets the last colon starts the port
      {"", "x.y", "none"},
      {"ht tp", "x.y", "none"},
      {"h\xc3\xa9", "x.y", "none"},
      {"web+app", "x.y", "web+app x.y"},
      {"1.A-b", "x.y", "1.a-b x.y"},
      {"https", "", "none"},
      {"https", "/path", "none"},
      {"https", "user@", "none"},
      {"https", "...", "none"},
      {"https", "x.y...", "https x.y"},
      {"https", "\xc3\x89T\xc3\x89.X", "https \xc3\x89t\xc3\x89.x"},  // only ASCII is lowered
      {"https", "a b", "https a b"},                                  // the host is not tested
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(parse_host(c.scheme, c.rest)), c.site) << c.scheme << "://" << c.rest;
}

TEST(Sites, SiteMatches) {
  struct Case {
    std::string_view website, page;
    bool fits;
  };
  const Case cases[] = {
      // Scheme: a bare website is https; http fits http and https pages; others fit nothing.
      {"  x.y \t", "https://x.y/", true},
      {"\u00a0x.y\u3000", "https://x.y/", true},
      {"x.y", "http://x.y/", false},
      {"http://x.y", "http://x.y/", true},
      {"http://x.y", "https://www.x.y/", true},
      {"https://x.y", "http://x.y/", false},
      {"HTTP://x.y", "https://x.y/", true},
      {"ftp://x.y", "ftp://x.y/", false},
      {"web+app://x.y", "web+app://x.y/", false},
      // Host: a leading "www." of the website is dropped, and subdomains of it fit.
      {"www.x.y", "https://x.y/", true},
      {"www.x.y", "https://www.x.y/", true},
      {"www.x.y", "https://a.b.x.y/", true},
      {"x.y", "https://x.y/", true},
      {"x.y", "https://www.x.y/", true},
      {"x.y", "https://a.b.x.y/", true},
      {"www.x.y", "https://x.z/", false},
      {"x.y", "https://x.z/", false},
      {"www.x.y", "https://ax.y/", false},
      {"x.y", "https://ax.y/", false},
      {"x.y", "https://x.y.z/", false},
      {"www.x.y", "https://x.y.z/", false},
      {"a.x.y", "https://a.x.y/", true},
      {"a.x.y", "https://b.a.x.y/", true},
      {"a.x.y", "https://x.y/", false},
      {"x.y", "https://www.ww.x.y/", true},
      {"www.www.x.y", "https://x.y/", false},  // dropped once only
      {"www.www.x.y", "https://www.x.y/", true},
      {"X.Y", "https://x.y/", true},
      {"x.y", "https://X.Y/", true},
      {"x.y.", "https://x.y/", true},
      {"x.y", "https://x.y./", true},
      {"https://user@x.y/login?next=/", "https://x.y/", true},
      {"[::1]:8080", "https://[::1]:8080/", true},
      {"127.0.0.1", "https://127.0.0.1/", true},
      // Port: both absent or equal; a default port is never filled in.
      {"https://x.y:8443", "https://x.y/", false},
      {"https://x.y:8443", "https://x.y:8443/login", true},
      {"https://x.y:8443", "https://x.y:443/", false},
      {"https://x.y", "https://x.y:443/", false},
      {"x.y:0443", "https://x.y:443/", true},
      // Websites that do not parse fit nothing.
      {"", "https://x.y/", false},
      {" \t\n", "https://x.y/", false},
      {"x.y:", "https://x.y/", false},
      {"://x.y", "https://x.y/", false},
      {"https://", "https://x.y/", false},
      {"x.y:65536", "https://x.y/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(site_matches(c.website, page(c.page)), c.fits)
        << '"' << c.website << "\" on " << c.page;
}

}  // namespace
}  // namespace tovarn::pass::browsers
