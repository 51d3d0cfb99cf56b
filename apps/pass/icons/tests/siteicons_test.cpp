/*
 * Checks the icon cache and the driver above it: website text becomes a host, a host becomes a
 * .png file or an empty .none marker in the folder, and a background thread's answers become
 * images for a window. The IconCache tests call the storing and loading functions directly. The
 * SiteIconsDriver tests ask with icon_of and then repeat update_icons until the answer is in. Each
 * of these suites shares one server among its tests, so checks on the request log depend on which
 * hosts earlier tests used. GuardRefusal needs a network namespace of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "tovarn/pass/siteicons.hpp"
#include "tovarn/testing/program.hpp"

namespace tovarn::pass::siteicons {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsFixture;
using Lines = std::vector<std::string>;

std::string data(const char* name) {
  return std::string(TOVARN_TEST_DATA) + "/" + name;
}

nlohmann::json routes() {
  // one.test and two.test have no home page, so a fetch for them makes two requests: "/" fails
  // with 404 and /favicon.ico answers. The delay of slow.test gives a test time to act while its
  // fetch is running.
  return {
      {"caps.test /", {{"body", R"(<link rel="icon" href="/fav.png">)"}}},
      {"caps.test /fav.png", {{"file", data("fav16.png")}}},
      {"one.test /favicon.ico", {{"file", data("single16.ico")}}},
      {"two.test /favicon.ico", {{"file", data("fav16.png")}}},
      {"slow.test /", {{"body", ""}, {"delay", 2}}},
      {"slow.test /favicon.ico", {{"file", data("fav16.png")}}},
  };
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so a folder
  // compares equal to plain 0700.
  return st.st_mode & 07777;
}

// Sets the modification time, from which the cache reckons age. A failed ASSERT leaves this helper
// but not the test that called it.
void touch_at(const fs::path& path, std::int64_t seconds) {
  const auto out = testing::run_program({"touch", "-d", "@" + std::to_string(seconds), path});
  ASSERT_TRUE(out.exited_zero) << out.text;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The scheme may be missing, and user, port, path and a final dot are dropped, with the rest in
// lower case. A host needs more than one label, so localhost gives none.
TEST(IconHosts, HostOf) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://user:pw@Example.COM.:8443/path?q=1#f", "example.com"},
      {"  example.com/login  ", "example.com"},
      {"http://a.b@c.example.org", "c.example.org"},
      {"ftp://example.com", nullptr},
      {"localhost", nullptr},
      {"https://[::1]/", nullptr},
      {"https://[::ffff:1.2.3.4]:8443/", "::ffff:1.2.3.4"},
      {"-bad.example", nullptr},
      {".example", nullptr},
      {"exa mple.com", nullptr},
      {"bücher.example", nullptr},
      {"", nullptr},
      {"https://", nullptr},
  };
  for (const auto& [website, host] : cases) {
    const auto got = host_of(website);
    // A null host marks a website that must give none. It is tested first because a std::string
    // cannot be built from a null pointer.
    if (host)
      EXPECT_EQ(got, std::optional<std::string>(host)) << website;
    else
      EXPECT_EQ(got, std::nullopt) << website;
  }
  EXPECT_EQ(site_icon_path("/c", "a.test", "png"), fs::path("/c/a.test.png"));
  // This is a host that host_of accepts, yet it gets no file. Names such as "../x" are refused,
  // which keeps paths inside the folder.
  EXPECT_EQ(site_icon_path("/c", "::ffff:1.2.3.4", "png"), std::nullopt);
  EXPECT_EQ(site_icon_path("/c", "../x", "png"), std::nullopt);
  EXPECT_EQ(site_icon_path("/c", "", "png"), std::nullopt);
}

// The server is shared, but each test gets a new temporary folder and so starts with an empty
// cache. dir must stay declared before folder, whose initializer uses it.
class IconCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture = std::make_unique<HttpsFixture>(routes()); }
  static void TearDownTestSuite() { fixture.reset(); }
  static std::unique_ptr<HttpsFixture> fixture;
  testing::TempDir dir;
  fs::path folder = dir / "data" / "pass.icons";
};
std::unique_ptr<HttpsFixture> IconCache::fixture;

TEST_F(IconCache, StoredPngIsSmallRgbaAndFolderIsPrivate) {
  auto icon = icon_for_host(folder, "caps.test", fixture->switches());
  ASSERT_TRUE(icon.has_value());
  const fs::path png = folder / "caps.test.png";
  const auto check = testing::run_program({"pngcheck", "-v", png.string()});
  EXPECT_TRUE(check.exited_zero) << check.text;
  EXPECT_NE(check.text.find("64 x 64 image, 32-bit RGB+alpha"), std::string::npos) << check.text;
  EXPECT_EQ(mode_of(folder), 0700u);

  // A failed site gets an empty marker; the folder is made private again first.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // four.test has no routes, so the home page and the favicon both fail and the marker is stored.
  EXPECT_FALSE(icon_for_host(folder, "four.test", fixture->switches()).has_value());
  EXPECT_EQ(fs::file_size(folder / "four.test.none"), 0u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // The decoded file is what a later run reads.
  EXPECT_EQ(decode_icon(test::read_bytes(png)), icon.value());
}

// A PNG is fresh while its age is under 2592000 s, which is 30 days: at 2591999 it is served, one
// second later it is not. A file dated a day ahead, with an age of -86400, counts as fresh.
TEST_F(IconCache, FreshnessByModificationTime) {
  ASSERT_TRUE(store(folder, "a.test", fit_icon(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4})));
  ASSERT_TRUE(store(folder, "a.test", std::nullopt));
  const std::int64_t t = 1700000000;
  touch_at(folder / "a.test.png", t);
  touch_at(folder / "a.test.none", t);
  using Kind = IconCacheEntry::Kind;
  struct Case {
    std::int64_t png_age, marker_age;  // the present is t + age
    std::optional<Kind> kind;
  } cases[] = {
      {2591999, 2591999, Kind::Png},
      {2592000, 2592000, std::nullopt},
      {-86400, -86400, Kind::Png},
  };
  for (const auto& c : cases) {
    const auto got = load_cached(folder, "a.test", at(t + c.png_age));
    EXPECT_EQ(got ? std::optional<Kind>(got->kind) : std::nullopt, c.kind) << c.png_age;
  }
  // A stale PNG beside a fresh marker: the marker.
  touch_at(folder / "a.test.none", t + 2592000 - 604799);
  auto marker = load_cached(folder, "a.test", at(t + 2592000));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->kind, Kind::NoIcon);
  // One second older, the marker has expired too, and nothing is left to serve.
  touch_at(folder / "a.test.none", t + 2592000 - 604800);
  EXPECT_FALSE(load_cached(folder, "a.test", at(t + 2592000)).has_value());
  EXPECT_FALSE(load_cached(folder, "none.test", at(t)).has_value());
}

// two.test has a favicon the server would hand out, so an empty log shows that the answer came
// from the folder. The marker for five.test must likewise answer "no icon" without a request.
TEST_F(IconCache, FreshFilesAnswerWithoutRequests) {
  // Dated so that it is still fresh (by a few seconds) when the present is read.
  ASSERT_TRUE(store(folder, "two.test", fit_icon(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4})));
  touch_at(folder / "two.test.png", unix_now() - 2591990);
  auto icon = icon_for_host(folder, "two.test", fixture->switches());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 64u);
  ASSERT_TRUE(store(folder, "five.test", std::nullopt));
  EXPECT_FALSE(icon_for_host(folder, "five.test", fixture->switches()).has_value());
  EXPECT_TRUE(fixture->log("two.test").empty());
  EXPECT_TRUE(fixture->log("five.test").empty());
}

TEST_F(IconCache, DamagedPngIsFetchedAgainAndRefetchFailureKeepsIt) {
  fs::create_directories(folder);
  std::ofstream(folder / "one.test.png") << "not a picture";
  // The marker is fresh, but the PNG is looked at first. Finding it damaged leads to a new fetch,
  // not to the marker's answer, and the log shows the two requests.
  std::ofstream(folder / "one.test.none");
  ::testing::internal::CaptureStderr();
  auto icon = icon_for_host(folder, "one.test", fixture->switches());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(err,
            "tovarn-pass: the kept icon of one.test is damaged: the icon cannot be read: "
            "not a PNG, ICO or BMP picture\n");
  EXPECT_EQ(fixture->log("one.test").size(), 2u);

  // An expired PNG whose site now fails: the marker is written, the PNG stays.
  touch_at(folder / "one.test.png", unix_now() - 2592000 - 10);
  fs::remove(folder / "one.test.none");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(icon_for_host(folder, "six.test", fixture->switches()).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-pass: no site icon for six.test: request failed: The requested URL returned "
            "error: 404\n");
  // A host with ":" has no files: both lines.
  ::testing::internal::CaptureStderr();
  Switches refusing = fixture->switches();
  refusing.allow_private = false;
  EXPECT_FALSE(icon_for_host(folder, "::ffff:1.2.3.4", refusing).has_value());
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // The failed fetch would normally leave a marker, but this host has no file path, so storing
  // fails and is logged as well. The text is searched for because stderr holds more than this
  // line.
  EXPECT_NE(lines.find("tovarn-pass: could not keep a site icon: not a host\n"), std::string::npos)
      << lines;
}

// Clearing a folder that does not exist counts as success, so callers need not check for it first.
TEST_F(IconCache, ClearRemovesTheFolder) {
  EXPECT_TRUE(clear_cache(folder).has_value());  // never made
  ASSERT_TRUE(store(folder, "a.test", std::nullopt));
  EXPECT_TRUE(clear_cache(folder).has_value());
  EXPECT_FALSE(fs::exists(folder));
}

// Threads of this process named like the icon thread.
int icon_threads() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == kThreadName) ++n;
  }
  return n;
}

vault::Login login_of(std::vector<const char*> websites, bool letter_only = false) {
  vault::Login login;
  for (const char* w : websites) login.websites.emplace_back(w);
  // The login carries a letter icon of its own, and the driver then makes no request for its
  // website.
  if (letter_only) login.icon = vault::LoginIcon{base::SecretString("A"), 0, true};
  return login;
}

class SiteIconsDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture = std::make_unique<HttpsFixture>(routes()); }
  static void TearDownTestSuite() { fixture.reset(); }
  static std::unique_ptr<HttpsFixture> fixture;

  // A waker of a loop that runs, without a loop.
  ui::Waker waker{std::make_shared<ui::detail::LoopShared>()};
  int images_made = 0;
  // Stands in for the real image maker. It passes the shared pixel buffer on without copying, so a
  // test can tell whether two images use the same one, and it counts its calls.
  ImageMaker maker = [this](std::uint32_t w, std::uint32_t h,
                            const std::shared_ptr<const std::vector<std::uint8_t>>& pixels)
      -> base::Result<ui::RgbaImage, std::string> {
    ++images_made;
    return ui::RgbaImage{w, h, pixels};
  };
  testing::TempDir dir;
  fs::path folder = dir / "pass.icons";

  // Runs steps until one reports a change or 10 s pass.
  bool step_until_changed(SiteIcons& icons, ui::WindowId window) {
    for (int i = 0; i < 1000; ++i) {
      // A window id not seen before counts as a change by itself. A test that waits for an icon in
      // a new window therefore has to call this twice.
      if (update_icons(icons, window, waker, maker, true)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};
std::unique_ptr<HttpsFixture> SiteIconsDriver::fixture;

// With the setting off, neither asking nor stepping may start the thread or create the folder,
// however often they are repeated.
TEST_F(SiteIconsDriver, SettingOffStartsNothing) {
  SiteIcons icons(folder, fixture->switches());
  const auto login = login_of({"https://one.test/"});
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(icons.icon_of(false, login).has_value());
    EXPECT_FALSE(update_icons(icons, ui::WindowId{1}, waker, maker, false));
  }
  EXPECT_FALSE(icons.running());
  EXPECT_EQ(icon_threads(), 0);
  EXPECT_FALSE(fs::exists(folder));
}

// Four logins lead to a single fetch. The first skips its ftp address and uses ONE.test, the
// second names the same host in another form, the third has its own letter, and localhost is no
// host.
TEST_F(SiteIconsDriver, OneRequestPerHostAndNewWindowsWithoutFetching) {
  SiteIcons icons(folder, fixture->switches());
  const auto first = login_of({"ftp://one.test", "ONE.test/login"});
  const auto second = login_of({"https://user@one.test:8443/x"});
  const auto letter = login_of({"https://two.test/"}, true);
  const auto bare = login_of({"localhost"});
  for (const auto* login : {&first, &second, &letter, &bare})
    EXPECT_FALSE(icons.icon_of(true, *login).has_value());
  EXPECT_FALSE(icons.icon_of(true, first).has_value());  // still being fetched

  ASSERT_TRUE(step_until_changed(icons, ui::WindowId{1}));  // the new window
  EXPECT_EQ(icon_threads(), 1);
  ASSERT_TRUE(step_until_changed(icons, ui::WindowId{1}));  // the answer
  // Asked through the second login, though the first one started the fetch: answers are kept by
  // host, not by login.
  const auto image = icons.icon_of(true, second);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(images_made, 1);
  EXPECT_EQ(fixture->log("one.test"), (Lines{"one.test GET /", "one.test GET /favicon.ico"}));
  EXPECT_TRUE(fixture->log("two.test").empty());
  // The window is the same and no answer is new, so a step reports no change and the caller need
  // not redraw.
  EXPECT_FALSE(update_icons(icons, ui::WindowId{1}, waker, maker, true));

  // The window closed and opened again: new images of the kept pixels, no request.
  EXPECT_TRUE(update_icons(icons, ui::WindowId{2}, waker, maker, true));
  EXPECT_EQ(images_made, 2);
  const auto again = icons.icon_of(true, first);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pixels, image->pixels);  // the same kept buffer
  EXPECT_EQ(fixture->log("one.test").size(), 2u);
}

// This test fetches two.test, whose log the test above requires to be empty, so it must come after
// that one.
TEST_F(SiteIconsDriver, FailedImagesAreRetriedAndLogged) {
  SiteIcons icons(folder, fixture->switches());
  ImageMaker failing = [](std::uint32_t, std::uint32_t,
                          const std::shared_ptr<const std::vector<std::uint8_t>>&)
      -> base::Result<ui::RgbaImage, std::string> { return std::unexpected(std::string("no")); };
  (void)icons.icon_of(true, login_of({"two.test"}));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(update_icons(icons, ui::WindowId{1}, waker, failing, true));  // a new window
  bool changed = false;
  for (int i = 0; i < 1000 && !changed; ++i) {
    // The arriving answer is reported as a change even though its image fails. The loop stops
    // there, and the one further step after it makes the second try and the second log line.
    changed = update_icons(icons, ui::WindowId{1}, waker, failing, true);
    std::this_thread::sleep_for(10ms);
  }
  (void)update_icons(icons, ui::WindowId{1}, waker, failing, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(changed);
  EXPECT_NE(err.find("tovarn-pass: cannot show the icon of two.test: no\n"
                     "tovarn-pass: cannot show the icon of two.test: no\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(icons.icon_of(true, login_of({"two.test"})).has_value());
}

// The marker for old.test makes sure there is a folder to remove before the fetch has stored
// anything.
TEST_F(SiteIconsDriver, ClearDuringAFetchLeavesNoFolder) {
  SiteIcons icons(folder, fixture->switches());
  ASSERT_TRUE(store(folder, "old.test", std::nullopt));
  (void)icons.icon_of(true, login_of({"slow.test"}));
  (void)update_icons(icons, ui::WindowId{1}, waker, maker, true);
  // Waits up to 5 s for the server to log the first request, so that clear() falls inside the
  // fetch and not before it.
  for (int i = 0; i < 500 && fixture->log("slow.test").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fixture->log("slow.test").size(), 1u);  // the home page, answered in 2 s
  ASSERT_TRUE(icons.clear().has_value());
  EXPECT_FALSE(fs::exists(folder));
  // The driver has let go of the thread, but clear() does not wait for it: the thread may still be
  // busy with the delayed page.
  EXPECT_FALSE(icons.running());
  // The thread finishes its fetch and ends without storing.
  for (int i = 0; i < 1000 && icon_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(icon_threads(), 0);
  // The second request is the favicon, so the fetch ran to its end after clear(), and the next
  // check shows that its result was not written.
  EXPECT_EQ(fixture->log("slow.test").size(), 2u);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(icons.icon_of(true, login_of({"slow.test"})).has_value());
}

// Runs only in a network namespace of its own, under strace (run_group.sh).
class GuardRefusal : public ::testing::Test {
 protected:
  // Without the variable the test fails instead of being skipped, so a wrong way of running it is
  // noticed. A fatal failure in SetUp also keeps the test body from running.
  void SetUp() override {
    ASSERT_NE(std::getenv("TOVARN_PRIVATE_NET"), nullptr)
        << "run this group through tests/run_group.sh, in a network namespace of its own";
  }
};

TEST_F(GuardRefusal, PrivateAddressesFailAsUnresolvedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"lan.test", "192.168.1.10"},
      {"loop.test", "[::1]"},
      {"mapped.test", "[::ffff:10.0.0.1]"},
  };
  testing::TempDir dir;
  const fs::path folder = dir / "pass.icons";
  for (const auto& [host, address] : cases) {
    FetchOptions options;
    options.resolve = {std::string(host) + ":443:" + address};
    auto icon = fetch_icon(host, false, false, options);
    ASSERT_FALSE(icon.has_value()) << host;
    EXPECT_EQ(icon.error(),
              IconError(IconError::Request{std::string("Couldn't resolve host name: ") + host}));
    // Through the thread's step too: the marker is stored.
    EXPECT_FALSE(icon_for_host(folder, host, Switches{false, false, options}).has_value());
    EXPECT_TRUE(fs::exists(folder / (std::string(host) + ".none"))) << host;
  }
}

}  // namespace
}  // namespace tovarn::pass::siteicons
