/*
 * Fetches icons over HTTPS from the loopback fixture and checks both the result and the exact
 * requests made for it. The table in routes() decides what each made-up host answers, and a path
 * without a route answers 404. One server serves the whole IconFetch suite, so its log grows from
 * test to test, and a test that compares a host's whole log relies on no earlier test having asked
 * that host. The address tests at the end call Guard directly and need no server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client.hpp"
#include "fixture.hpp"
#include "tovarn/pass/icon_fetch.hpp"

namespace tovarn::pass::siteicons {
namespace {

using test::HttpsFixture;
using Lines = std::vector<std::string>;

std::string data(const char* name) {
  return std::string(TOVARN_TEST_DATA) + "/" + name;
}

// Keys are "HOST PATH", with the query as part of the path. A path left out on purpose, such as
// "order.test /i1.png", is how a test gets a 404.
nlohmann::json routes() {
  const auto redirect = [](const std::string& to) {
    return nlohmann::json{{"status", 302}, {"headers", {{"Location", to}}}};
  };
  // The link stands before 300 KiB of spaces, so a page that was cut at its limit instead of
  // dropped would still yield /late.png, and the log would show it.
  std::string big_page = R"(<link rel="icon" href="/late.png">)";
  big_page += std::string(300 * 1024, ' ');
  // nlohmann::json makes an object of a brace list when each element is a pair that starts with a
  // string. A row of another shape would turn the whole table into an array.
  return {
      {"caps.test /", {{"body", R"(<html><head><LINK REL="Shortcut Icon" HREF="/img/Fav.png">)"}}},
      {"caps.test /img/Fav.png", {{"file", data("fav16.png")}}},
      {"order.test /",
       {{"body", R"(<link rel="apple-touch-icon" href="/t.png"><link rel="icon" href="/i1.png">)"
                 R"(<link rel="icon" href="/i2.png"><link rel="icon" href="/i3.png">)"
                 R"(<link rel="icon" href="/i4.png">)"}}},
      {"failover.test /",
       {{"body", R"(<link rel=icon href="http://failover.test/plain.png">)"
                 R"(<link rel=icon href="/hop1"><link rel=icon href="/big.png">)"}}},
      {"failover.test /hop1", redirect("/hop2")},
      {"failover.test /hop2", redirect("/hop3")},
      {"failover.test /hop3", redirect("/hop4")},
      {"failover.test /hop4", redirect("/hop5")},
      {"failover.test /hop5", {{"file", data("fav16.png")}}},
      {"failover.test /big.png", {{"size", 600 * 1024}}},
      {"failover.test /favicon.ico", {{"file", data("single16.ico")}}},
      {"redir.test /", redirect("https://www.redir.test/start/page.html?x=1")},
      {"www.redir.test /start/page.html?x=1", {{"body", R"(<link rel="icon" href="i.png">)"}}},
      {"redir.test /favicon.ico", {{"file", data("fav16.png")}}},
      {"bigpage.test /", {{"body", big_page}}},
      {"bigpage.test /favicon.ico", {{"file", data("fav16.png")}}},
      {"stream.test /big", {{"size", 600 * 1024}, {"no_length", true}}},
      {"stream.test /small", {{"size", 1000}, {"no_length", true}}},
      {"hops.test /1", redirect("https://hops.test/2")},
      {"hops.test /2", redirect("/3")},
      {"hops.test /3", redirect("/4")},
      {"hops.test /4", {{"body", "here"}}},
      {"hops.test /plain", redirect("http://hops.test/4")},
      {"hops.test /gone", {{"status", 500}}},
  };
}

// The fixture is static because making certificates and starting the server is slow; it is built
// once before the first test of the suite and torn down after the last.
class IconFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture = std::make_unique<HttpsFixture>(routes()); }
  static void TearDownTestSuite() { fixture.reset(); }
  static base::Result<Icon, IconError> fetch(const char* host) {
    return fetch_icon(host, false, true, fixture->options());
  }
  static std::unique_ptr<HttpsFixture> fixture;
};
std::unique_ptr<HttpsFixture> IconFetch::fixture;

// Tag, attribute names and rel value match in any case, while the path keeps its capitals: a
// request for /img/fav.png would find no route.
TEST_F(IconFetch, LinkInCapitalsIsFetchedAsWritten) {
  auto icon = fetch("caps.test");
  ASSERT_TRUE(icon.has_value()) << to_string(icon.error());
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(fixture->log("caps.test"), (Lines{"caps.test GET /", "caps.test GET /img/Fav.png"}));
}

// None of the icon paths has a route, so each try fails and the next begins. The log shows the
// limit of three links: /i4.png is not requested, nor is the apple-touch-icon /t.png.
TEST_F(IconFetch, ThreeIconLinksThenFavicon) {
  auto icon = fetch("order.test");
  ASSERT_FALSE(icon.has_value());
  EXPECT_EQ(icon.error(), IconError(IconError::Request{"The requested URL returned error: 404"}));
  EXPECT_EQ(fixture->log("order.test"),
            (Lines{"order.test GET /", "order.test GET /i1.png", "order.test GET /i2.png",
                   "order.test GET /i3.png", "order.test GET /favicon.ico"}));
}

// Each link fails for its own reason and the fetch moves on to the next: a plain HTTP address, too
// many redirects, and a body of 600 KiB, which is over kIconLimit. The icon comes from
// /favicon.ico in the end.
TEST_F(IconFetch, PlainHttpFourthRedirectAndLargeIconFailOver) {
  auto icon = fetch("failover.test");
  ASSERT_TRUE(icon.has_value()) << to_string(icon.error());
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  // The http:// link never reaches the server; /hop5 would be a fourth redirect.
  EXPECT_EQ(fixture->log("failover.test"),
            (Lines{"failover.test GET /", "failover.test GET /hop1", "failover.test GET /hop2",
                   "failover.test GET /hop3", "failover.test GET /hop4",
                   "failover.test GET /big.png", "failover.test GET /favicon.ico"}));
}

TEST_F(IconFetch, LinksJoinTheFinalAddressFaviconTheFirst) {
  auto icon = fetch("redir.test");
  ASSERT_TRUE(icon.has_value()) << to_string(icon.error());
  EXPECT_EQ(fixture->log("redir.test"), (Lines{"redir.test GET /", "redir.test GET /favicon.ico"}));
  EXPECT_EQ(fixture->log("www.redir.test"),
            (Lines{"www.redir.test GET /start/page.html?x=1", "www.redir.test GET /start/i.png"}));
}

TEST_F(IconFetch, PageOverItsLimitGivesNoLinks) {
  auto icon = fetch("bigpage.test");
  ASSERT_TRUE(icon.has_value()) << to_string(icon.error());
  EXPECT_EQ(fixture->log("bigpage.test"),
            (Lines{"bigpage.test GET /", "bigpage.test GET /favicon.ico"}));
}

// This test requests failover.test as well, so it has to run after the test above that compares
// the whole log of that host.
TEST_F(IconFetch, GetLimited) {
  auto client = Client::make(false, true, fixture->options());
  ASSERT_TRUE(client.has_value());
  // Both limits are inclusive. The 1000-byte body passes with a limit of 1000 and fails with 999;
  // /1 to /4 on hops.test takes exactly three redirects and passes, while /hop1 needs a fourth and
  // fails.
  struct Case {
    const char* url;
    std::size_t limit;
    const char* final_address;  // or the failure's text
    bool ok;
  } cases[] = {
      {"https://hops.test/1", 100, "https://hops.test/4", true},
      {"https://stream.test/small", 1000, "https://stream.test/small", true},
      {"https://stream.test/small", 999, "Maximum file size exceeded", false},
      {"https://stream.test/big", kIconLimit, "Maximum file size exceeded", false},
      {"https://failover.test/big.png", kIconLimit, "Maximum file size exceeded", false},
      {"https://hops.test/gone", 100, "The requested URL returned error: 500", false},
      {"https://failover.test/hop1", kIconLimit, "Maximum (3) redirects followed", false},
  };
  for (const auto& c : cases) {
    auto got = get_limited(*client, c.url, c.limit);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << to_string(got.error());
      EXPECT_EQ(got->final_address, c.final_address);
    } else {
      ASSERT_FALSE(got.has_value()) << c.url;
      EXPECT_EQ(got.error(), IconError(IconError::Request{c.final_address})) << c.url;
    }
  }
  // A redirect to plain HTTP is refused by the client before it connects.
  auto plain = get_limited(*client, "https://hops.test/plain", 100);
  ASSERT_FALSE(plain.has_value());
  // /4 has a route, so a followed redirect could have added a line after this one.
  EXPECT_EQ(fixture->log("hops.test").back(), "hops.test GET /plain");
}

TEST_F(IconFetch, UserAgentAndTrust) {
  (void)fetch("two.test");
  auto client = Client::make(false, true, fixture->options());
  ASSERT_TRUE(client.has_value());
  // Without the test CA, the compiled-in roots alone do not trust the fixture.
  auto options = fixture->options();
  options.extra_roots_pem.clear();
  auto untrusting = Client::make(false, true, options);
  ASSERT_TRUE(untrusting.has_value());
  auto refused = get_limited(*untrusting, "https://two.test/x", 100);
  ASSERT_FALSE(refused.has_value());
  // Both lines come from the fetch at the top of the test. /x is missing because the TLS handshake
  // fails before a request is sent.
  EXPECT_EQ(fixture->log("two.test"), (Lines{"two.test GET /", "two.test GET /favicon.ico"}));
  // The raw log line ends with the user agent.
  const auto raw = test::read_bytes(fixture->dir() / "log");
  EXPECT_NE(std::string(raw.begin(), raw.end()).find("two.test GET / tovarn-pass\n"),
            std::string::npos);
}

TEST_F(IconFetch, PrivateAddressRefusedWithoutAllowPrivate) {
  // 127.0.0.1 is where the fixture listens; the guard keeps the client from it.
  auto icon = fetch_icon("caps.test", false, false, fixture->options());
  ASSERT_FALSE(icon.has_value());
  // The refusal reads the same as a name that does not resolve, though the fixture does serve
  // caps.test.
  EXPECT_EQ(icon.error(), IconError(IconError::Request{"Couldn't resolve host name: caps.test"}));
}

// Gives the address in network byte order, as inet_pton writes it. EXPECT is used because ASSERT
// returns without a value and so cannot stand in a function that returns one; a bad text fails the
// test and yields zeros.
std::array<std::uint8_t, 4> v4(const char* text) {
  std::array<std::uint8_t, 4> a{};
  EXPECT_EQ(inet_pton(AF_INET, text, a.data()), 1) << text;
  return a;
}
std::array<std::uint8_t, 16> v6(const char* text) {
  std::array<std::uint8_t, 16> a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
  return a;
}

TEST(IconGuard, AddressTables) {
  const std::pair<const char*, bool> v4_cases[] = {
      {"0.0.0.0", false},        {"0.255.255.255", false},   {"1.0.0.0", true},
      {"9.255.255.255", true},   {"10.0.0.1", false},        {"11.0.0.0", true},
      {"100.63.255.255", true},  {"100.64.0.0", false},      {"100.127.255.255", false},
      {"100.128.0.0", true},     {"127.0.0.1", false},       {"169.254.1.1", false},
      {"169.255.0.0", true},     {"172.15.255.255", true},   {"172.16.0.0", false},
      {"172.31.255.255", false}, {"172.32.0.0", true},       {"192.0.0.9", false},
      {"192.0.0.10", false},     {"192.0.1.0", true},        {"192.0.2.1", false},
      {"192.88.99.1", true},     {"192.168.1.10", false},    {"198.17.255.255", true},
      {"198.18.0.0", false},     {"198.19.255.255", false},  {"198.20.0.0", true},
      {"198.51.100.7", false},   {"203.0.113.9", false},     {"203.0.114.0", true},
      {"223.255.255.255", true}, {"224.0.0.1", false},       {"239.255.255.255", false},
      {"240.0.0.1", false},      {"255.255.255.255", false}, {"93.184.216.34", true},
  };
  for (const auto& [text, ok] : v4_cases) EXPECT_EQ(Guard::is_public_v4(v4(text)), ok) << text;
  const std::pair<const char*, bool> v6_cases[] = {
      {"::", false},
      {"::1", false},
      {"::2", true},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"fc00::1", false},
      {"fdff::1", false},
      {"ff02::1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:127.0.0.1", false},
      {"2001:db8::1", true},
      {"64:ff9b::a00:1", true},
      {"::10.0.0.1", true},
      {"2a00:1450::1", true},
  };
  for (const auto& [text, ok] : v6_cases) EXPECT_EQ(Guard::is_public_v6(v6(text)), ok) << text;

  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr, v4("10.0.0.1").data(), 4);
  EXPECT_FALSE(Guard{false}.allows(reinterpret_cast<const sockaddr&>(in)));
  EXPECT_TRUE(Guard{true}.allows(reinterpret_cast<const sockaddr&>(in)));
  sockaddr unix_address{};
  unix_address.sa_family = AF_UNIX;
  // Allowing private addresses lifts the range check but not the check of the address family.
  EXPECT_FALSE(Guard{true}.allows(unix_address));
}

}  // namespace
}  // namespace tovarn::pass::siteicons
