// The Server page with its real connection worker against the test server on loopback: joining,
// a server whose key changed, the devices seen, administering users, and this device removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "page_host.hpp"
#include "tovarn/hub/server_page.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub {
namespace {

namespace fs = std::filesystem;
using testing::PageHost;
using testing::run_until;
using testing::shown_texts;
using testing::shows;
using testing::text_starting;
using testing::toast_texts;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// Reads the whole file and drops whitespace at its end, so a final newline doesn't matter when a
// test compares the text with a key or an address. A file that can't be opened gives an empty
// string, so a missing file shows up as a failed comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// How a person might paste a code read out to them: upper case, in groups of five.
std::string shouted(std::string_view code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // The space goes in front of every fifth character but the first, so there is none at either
    // end: "abcdefg" becomes "ABCDE FG" and "abcdefghij" becomes "ABCDE FGHIJ".
    if (i > 0 && i % 5 == 0) out += ' ';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
  }
  return out;
}

// Drives the page as a person would, by clicking and typing in the window, then checks the page's
// state, its files and the server's own dump. Worker replies reach the page only when the loop
// ticks, so whatever depends on the server is awaited with run_until, while purely local effects
// can be checked right after a click.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "hostname") << "";
    fs::create_directories(config_);
    auto made = ServerPage::create(config_, config_, &desktop_.board(), dir_ / "hostname");
    ASSERT_TRUE(made) << base::error_chain(made.error());
    // The page has to be in its final place before PageHost is made, because the host keeps a
    // reference to it.
    page_.emplace(std::move(*made));
    host_ = std::make_unique<PageHost>(*page_);
    loop_ = std::make_unique<ui::testing::HeadlessLoop>(*host_);
    // The window is opened in PageHost::start, so w() has nothing to look up before this.
    loop_->start();
    page_->start_worker(loop_->waker());
    page_->start_pending_worker(loop_->waker());  // the second start does nothing
  }

  ui::testing::WindowDriver& w() { return loop_->window(host_->window); }

  // Matches the text on show, then settles the loop so that the page has handled the click. It
  // doesn't wait for the server. A failed ASSERT here leaves only this helper; the calling test
  // carries on.
  void click(std::string_view text) {
    auto target = w().try_find_text(text);
    ASSERT_TRUE(target) << "no \"" << text << "\" on the page";
    w().click(target);
    loop_->settle();
  }

  void type(const ui::Key& field, std::string_view text) {
    auto f = w().field(field);
    // Emptied first so that the typed text replaces what the field holds; after a join, for
    // instance, the address field is already filled in.
    w().state().set_text(f.id(), "");
    w().type(f, text);
    loop_->settle();
  }

  bool toasted(std::string_view text) {
    auto toasts = toast_texts(*page_);
    return std::find(toasts.begin(), toasts.end(), text) != toasts.end();
  }

  // Null both before any status has arrived and while the status is something other than a
  // connection, such as Connecting or Unreachable.
  const ServerStatus* connected() const {
    return page_->status ? page_->status->get_if<ConnectionReply::Status>() : nullptr;
  }

  // Asks the worker for a fresh connection and waits for its status.
  void reconnect() {
    page_->status.reset();  // so that the next one shows
    click("Connect");
    // Any outcome except Connecting ends the wait, refusals included, so tests can also use this
    // where the server is expected to turn the device away. The caller checks which outcome it
    // was.
    ASSERT_TRUE(run_until(*loop_, [&] {
      return page_->status && !page_->status->is<ConnectionReply::Connecting>();
    }));
  }

  void join() {
    type("invite", shouted(server_.invite()));
    click("Join");
    ASSERT_TRUE(run_until(*loop_, [&] { return toasted("Joined test as alice/NAME"); }))
        << testing::toast_texts(*page_).size();
    // The toast reports the join and the status reports the connection. Waiting for both lets the
    // tests start from a page that is really connected.
    ASSERT_TRUE(run_until(*loop_, [&] { return connected() != nullptr; }));
  }

  // The server's own view of its users, taken through the admin tool, so that a change is checked
  // where it is stored and not just on the page.
  nlohmann::json dump() const {
    auto out = server_.admin({"dump"});
    if (!out) return {};
    return nlohmann::json::parse(*out);
  }

  std::optional<nlohmann::json> dumped_user(std::string_view name) const {
    // Kept in a named variable because the loop refers into the document; a match is copied out
    // before it goes away.
    const nlohmann::json all = dump();
    for (const auto& u : all["users"])
      if (u["name"] == name) return u;
    return std::nullopt;
  }

  // Members are destroyed in reverse order, which matters here: the loop goes before the host it
  // runs, the host before the page it refers to, and the page before the desktop whose board it
  // was given. The server and the directory outlast them all.
  TestServer server_{{.invites = {"alice:admin"}, .extra_args = {"--name", "test"}}};
  TempDir dir_;
  fs::path config_ = dir_ / "servers" / "0123456789abcdef";
  ui::desktop::fakes::FakeDesktop desktop_;
  std::optional<ServerPage> page_;
  std::unique_ptr<PageHost> host_;
  std::unique_ptr<ui::testing::HeadlessLoop> loop_;
};

TEST_F(FlowTest, JoinsWithAPastedCode) {
  const std::vector<std::string> cards = {"Server", "Join with an invite code", "This device"};
  for (const auto& title : cards) EXPECT_TRUE(shows(w(), title)) << title;
  EXPECT_FALSE(shows(w(), "Your devices"));
  EXPECT_TRUE(shows(w(),
                    "Join with an invite code below, or enter your server's address and "
                    "connect."));
  EXPECT_EQ(w().field("device-name").text(), "NAME");

  join();
  EXPECT_EQ(read_text(config_ / "server.addr"), server_.address());
  EXPECT_EQ(read_text(config_ / "server.pub"), server_.public_key());
  EXPECT_EQ(page_->address, server_.address());
  EXPECT_EQ(w().field("address").text(), server_.address());
  // The time in the banner differs from run to run, so only the text before it and the " ms)"
  // after it are compared.
  const std::string banner = text_starting(w(), "Connected to ");
  const std::string want = "Connected to " + server_.address() + " as \"alice/NAME\" (";
  EXPECT_TRUE(banner.starts_with(want) && banner.ends_with(" ms)")) << banner;
  EXPECT_TRUE(shows(w(), "You are alice here, an admin; this device is \"NAME\"."));
  EXPECT_TRUE(shows(w(), "NAME (this device)"));
  EXPECT_TRUE(shows(w(), "Online. Added by tovarn-admin."));  // the invite came from the admin tool
  EXPECT_FALSE(w().try_find("invite"));                       // connected: no join card
  EXPECT_EQ(page_->status_line(),
            std::pair(ui::BannerKind::Success, std::string("Connected to test as \"alice/NAME\"")));
  EXPECT_EQ(loop_->announcements().back().text,
            "Connected to " + server_.address() + " as \"alice/NAME\"");
}

TEST_F(FlowTest, AChangedServerKeyIsShownAndCanBeForgotten) {
  join();
  auto printed = server_.admin({"rotate-key"});
  ASSERT_TRUE(printed);
  // The tool's output is trimmed because it is compared below with the bare digits.
  const std::string new_key(text::trim(*printed));
  server_.restart();
  type("address", server_.address());
  click("Connect");
  ASSERT_TRUE(run_until(*loop_, [&] {
    auto* u = page_->status ? page_->status->get_if<ConnectionReply::Unreachable>() : nullptr;
    // Only a key mismatch ends the wait; any other reason for being unreachable lets it run into
    // its time limit and fail.
    return u && u->problem.is<ConnectProblem::KeyMismatch>();
  }));
  EXPECT_EQ(loop_->announcements().back(),
            (ui::testing::HeadlessLoop::Announcement{
                server_.address() + " presented a different key than the pinned one",
                ui::Urgency::Assertive}));
  const auto texts = shown_texts(w());
  // Texts come in build order, so the one right after the label is the key itself.
  auto at = std::find(texts.begin(), texts.end(), "Presented key");
  ASSERT_NE(at, texts.end());
  const std::string shown = *(at + 1);
  ASSERT_EQ(shown.size(), 71u);  // 64 digits, six spaces and a line break
  std::string digits;
  for (char c : shown)
    if (c != ' ' && c != '\n') digits += c;
  EXPECT_EQ(digits, new_key);
  // Each line has 32 digits and three spaces, 35 characters at indexes 0 to 34, so the break is at
  // 35 and the total is 35 + 1 + 35 = 71.
  EXPECT_EQ(shown[35], '\n');

  click("Forget...");
  click("Forget");
  // Checked without waiting: the old pin must be gone as soon as the click is handled, before the
  // next connection pins the new key.
  EXPECT_FALSE(fs::exists(config_ / "server.pub"));
  ASSERT_TRUE(run_until(*loop_, [&] {
    return toasted("Pinned the server's key. Compare it with `tovarn-admin key` on the server.");
  }));
  EXPECT_EQ(page_->pinned_key, proto::PublicKey::from_hex(new_key));
  EXPECT_EQ(read_text(config_ / "server.pub"), new_key);
  ASSERT_TRUE(run_until(*loop_, [&] { return connected() != nullptr; }));
}

TEST_F(FlowTest, RemembersTheDevicesSeen) {
  join();
  const fs::path known = config_ / "devices.known";
  ASSERT_TRUE(run_until(*loop_, [&] { return fs::exists(known); }));
  EXPECT_TRUE(page_->new_devices.empty());
  EXPECT_EQ(read_text(known), proto::to_string(page_->device_key));

  // Sixty-four hex digits, the length of a real key, so the server can be told to allow a device
  // that never connects.
  const std::string second(64, 'a');
  ASSERT_TRUE(server_.admin({"allow", second, "alice/desk"}));
  reconnect();
  ASSERT_EQ(page_->new_devices.size(), 1u);
  EXPECT_EQ(page_->new_devices[0].name, "desk");
  EXPECT_EQ(proto::to_string(page_->new_devices[0].key), second);
  EXPECT_TRUE(shows(w(), "desk"));

  // The same devices again leave the file alone.
  fs::last_write_time(known, fs::last_write_time(known) - std::chrono::hours(1));
  // Read back instead of computed, since the file system may round the time it was given. With the
  // file an hour old, even a rewrite within the same clock step would show.
  const auto then = fs::last_write_time(known);
  reconnect();
  EXPECT_EQ(fs::last_write_time(known), then);
  EXPECT_EQ(page_->new_devices.size(), 1u);
}

TEST_F(FlowTest, AdministersUsers) {
  join();
  page_->vault_unlocked = true;
  // The field was set directly, without an event, so the wake gives the loop a turn before the
  // page is used.
  loop_->waker().wake();
  loop_->settle();
  type("new-user", "bob");
  click("Add member");
  ASSERT_TRUE(run_until(*loop_, [&] { return page_->user_invite.has_value(); }));
  EXPECT_TRUE(page_->user_invite->second.starts_with("tovarn1-"));
  EXPECT_TRUE(shows(w(), page_->user_invite->second));
  EXPECT_TRUE(shows(w(), "Copy code"));
  // The invite and the refreshed user list are awaited separately, as having one doesn't mean the
  // other is there.
  ASSERT_TRUE(run_until(*loop_, [&] { return bool(w().try_find(ui::Key("user", "bob"))); }));
  // If bob is missing, the null value's "role" is null too, so the check fails with a message
  // instead of reading an empty optional.
  EXPECT_EQ(dumped_user("bob").value_or(nlohmann::json())["role"], "member");

  w().click(w().find(ui::Key("user", "bob")));
  loop_->settle();
  ASSERT_TRUE(run_until(*loop_, [&] { return shows(w(), "bob's devices"); }));

  struct Step {
    std::string button;
    std::string toast;
    std::function<bool(const nlohmann::json&)> dumped;
  };
  // The order matters: each step starts from the state the one before it left, and the last leaves
  // bob an enabled member again, as he began.
  const Step steps[] = {
      {"Make admin", "bob is an admin now", [](const auto& u) { return u["role"] == "admin"; }},
      {"Disable", "Disabled bob: their devices are refused",
       [](const auto& u) { return u["disabled"] == true; }},
      {"Enable", "Enabled bob", [](const auto& u) { return u["disabled"] == false; }},
      {"Make member", "bob is a member now", [](const auto& u) { return u["role"] == "member"; }},
  };
  for (const Step& step : steps) {
    // The button may appear only once the page has caught up with the previous step.
    ASSERT_TRUE(run_until(*loop_, [&] { return shows(w(), step.button); })) << step.button;
    click(step.button);
    ASSERT_TRUE(run_until(*loop_, [&] { return toasted(step.toast); })) << step.toast;
    auto u = dumped_user("bob");
    ASSERT_TRUE(u);
    EXPECT_TRUE(step.dumped(*u)) << u->dump();
  }

  type("rename", "robert");
  click("Rename");
  ASSERT_TRUE(run_until(*loop_, [&] { return toasted("Renamed bob to robert"); }));
  EXPECT_FALSE(dumped_user("bob"));
  EXPECT_TRUE(dumped_user("robert"));
  ASSERT_TRUE(run_until(*loop_, [&] { return shows(w(), "robert's devices"); }));

  click("Remove...");
  // The wrong case must be refused. The page does this by itself, so the toast is expected without
  // a wait.
  type("remove-confirm", "Robert");
  click("Remove");
  EXPECT_TRUE(toasted("Type robert to remove them"));
  EXPECT_TRUE(shows(w(),
                    "This deletes robert, their devices and all their data on the server. "
                    "Type robert to go on."));
  // Spaces around the name are accepted, unlike a difference in case.
  type("remove-confirm", " robert ");
  click("Remove");
  ASSERT_TRUE(run_until(*loop_, [&] {
    return toasted(
        "Removed robert, their devices and their data. tovarn pass gives the shared "
        "logins a new key and lists the passwords robert knew.");
  }));
  EXPECT_FALSE(dumped_user("robert"));
  ASSERT_TRUE(run_until(*loop_, [&] { return !w().try_find(ui::Key("user", "robert")); }));
}

TEST_F(FlowTest, DisabledAndRemovedFromTheServer) {
  join();
  ASSERT_TRUE(server_.admin({"disable", "alice"}));
  reconnect();
  EXPECT_TRUE(shows(w(),
                    "Your user on test is disabled. An admin can enable it again; your data "
                    "stays on the server."));
  // Alice is enabled again first, so that the next refusal comes from the removed device and not
  // from the disabled user.
  ASSERT_TRUE(server_.admin({"enable", "alice"}));
  ASSERT_TRUE(server_.admin({"revoke", "alice/NAME"}));
  reconnect();
  EXPECT_TRUE(shows(w(),
                    "This device was removed from test. To use it again, join with a new "
                    "invite code below."));
  EXPECT_EQ(page_->status_line(),
            std::pair(ui::BannerKind::Warning, std::string("Removed from test")));
  EXPECT_TRUE(w().try_find("invite"));
  EXPECT_FALSE(page_->forget_requested);  // the server's answer alone deletes nothing

  click("Delete it here...");
  click("Delete");
  EXPECT_TRUE(page_->forget_requested);
  // The page only raises the flag; the test stands in for its owner, clearing the request and
  // reporting a wipe with no error, which leads to the success texts below.
  page_->forget_requested = false;
  page_->report_wipe(loop_->context(), std::nullopt);
  loop_->waker().wake();
  loop_->settle();
  EXPECT_EQ(toast_texts(*page_).back(), "Deleted test's logins, notes and clips from this device");
  EXPECT_TRUE(shows(w(), "test's logins, notes and clips are deleted here."));
}

}  // namespace
}  // namespace tovarn::hub
