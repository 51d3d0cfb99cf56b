// The vault window's hooks as the hub runs them, through the test host in the headless loop with
// the desktop's fakes: closing to the tray, the tick while the window is closed, the file
// choosers, the theme's darkness, Escape in quick access.

#include "tovarn/pass/hooks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../../tests/host.hpp"
#include "tovarn/agent/socket.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
namespace fakes = ui::desktop::fakes;
using test::PassHost;

// A field of pass.device as Python's own JSON reader sees it.
std::string device_field(const std::filesystem::path& path, const std::string& field) {
  // The path stands in single quotes inside a shell command and the field stands bare, so the path
  // must hold no single quote and the field must be one plain word. Python's print spells a JSON
  // true as True and adds a newline, which is why callers compare with "True\n".
  const std::string command =
      "/usr/bin/python3 -c 'import json,sys; "
      "print(json.load(open(sys.argv[1]))[sys.argv[2]])' '" +
      path.string() + "' " + field;
  std::string out;
  // When the command cannot be started the result is an empty string, so the caller's comparison
  // fails instead of this helper.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Each test calls build() first and starts the loop itself, so it can change the desktop or the
// app in between. Members are destroyed in reverse order: the loop goes before the host it was
// built on, and the host before the desktop and the profile.
class Hooks : public ::testing::Test {
 protected:
  // One server folder without an address; the window open at start or not.
  void build(bool window, ui::Theme theme = ui::Theme::light()) {
    (void)test::add_server(profile, "server0");
    // The host must exist before the loop, which is built on it.
    host.emplace(profile, desktop, PassHost::Options{.window_asked_for = window});
    loop.emplace(*host, theme);
  }
  // Valid only after build(), since it dereferences the host.
  PassApp& app() { return *host->app; }
  // Reads the current window id on every call, so after the window is opened again it names the
  // new one. It must not be called while shell.window is empty.
  ui::WindowId main() { return *app().shell.window; }

  // Puts an unlocked vault straight into the active slot, with no password and no worker involved.
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void unlock(std::chrono::seconds lock_after) {
    auto keyring = vault::Keyring::new_random();
    ASSERT_TRUE(keyring);
    ServerVault& slot = app().active;
    slot.state = VaultState::Unlocked{UnlockedViewBox(
        new UnlockedView(vault::UnlockedVault{std::move(*keyring), {}, {}, {}, {8192, 1, 1}}, 0))};
    auto settings = vault::Settings::make(lock_after, 30s);
    ASSERT_TRUE(settings);
    // The settings go in last because view() needs the unlocked state set above.
    slot.view()->settings = *settings;
  }

  // Picks the shown notifications out of all recorded calls, in call order. Calls pile up over the
  // whole test, so a size of 1 after two closes means the second close added none.
  std::vector<std::string> notification_titles() {
    std::vector<std::string> titles;
    for (const auto& call : desktop.notifications().calls())
      if (const auto* shown = std::get_if<fakes::FakeNotifications::Shown>(&call))
        titles.push_back(shown->notification.title);
    return titles;
  }

  testing::TempDir dir;
  client::Profile profile{dir / "config", dir / "data"};
  fakes::FakeDesktop desktop;
  std::optional<PassHost> host;
  std::optional<ui::testing::HeadlessLoop> loop;
};

TEST_F(Hooks, ClosingToTheTrayTellsOnceAndKeepsRunning) {
  build(true);
  loop->start();
  ASSERT_TRUE(app().shell.window);
  EXPECT_TRUE(app().shell.shown);
  const auto device_file = app().shell.device.path;

  // Set in memory after the start, so the close below is the first one that finds it on.
  app().shell.device.settings.close_to_tray = true;
  loop->request_close(main());
  loop->settle();  // no time passes: the close's own wake-up brings the notice
  EXPECT_TRUE(loop->running());
  EXPECT_FALSE(app().shell.window);
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"tovarn keeps running"});
  // The flag must be set both in memory and in the file; the copy in the file is what another run
  // could read.
  EXPECT_TRUE(app().shell.device.settings.told_about_tray);
  EXPECT_EQ(device_field(device_file, "told_about_tray"), "True\n");

  // The tray opens it again; a second close says nothing.
  ASSERT_TRUE(desktop.tray().choose(background::tray_entry_id(TrayItemId::Open)));
  loop->settle();
  ASSERT_TRUE(app().shell.window);
  // main() now gives the id of the window the tray opened, not of the one closed before.
  loop->request_close(main());
  loop->settle();
  EXPECT_TRUE(loop->running());
  EXPECT_EQ(notification_titles().size(), 1u);
}

TEST_F(Hooks, AWindowWhoseOperationRunsStaysOpen) {
  build(true);
  loop->start();
  unlock(300s);
  ModalScreen waiting;
  waiting.kind = ModalScreen::Kind::ChangePassword;
  // Setting busy by hand stands in for a running password change, so nothing finishes while the
  // close is being handled.
  waiting.password.busy = true;
  app().active.view()->modal = std::move(waiting);
  loop->request_close(main());
  loop->settle();
  ASSERT_TRUE(app().shell.window);
  EXPECT_TRUE(loop->is_open(main()));
  ASSERT_FALSE(app().toasts.items().empty());
  EXPECT_EQ(app().toasts.items().back().text, "Wait until this finishes, then close the window.");
  EXPECT_EQ(app().toasts.items().back().kind, ui::NoticeKind::Warning);
  EXPECT_TRUE(notification_titles().empty());
}

TEST_F(Hooks, WithoutATrayClosingTheWindowEndsTheLoop) {
  // The tray has to be gone before the loop starts, because the start decides whether a window
  // opens.
  desktop.tray().set_available(false);
  build(false);  // no tray: the window opens all the same
  loop->start();
  ASSERT_TRUE(app().shell.window);
  loop->request_close(main());
  loop->settle();
  EXPECT_FALSE(loop->running());
  EXPECT_TRUE(notification_titles().empty());
}

TEST_F(Hooks, WhileTheWindowIsClosedTicksDoTheWindowsWork) {
  build(false);
  loop->start();
  EXPECT_FALSE(app().shell.window);
  EXPECT_TRUE(loop->running());

  // The worker finds no server address; only the tick can take its word.
  EXPECT_TRUE(loop->wait(10s));
  // At most 20 more waits, ended early once the status arrives; the expectation after the loop
  // tells the two endings apart.
  for (int i = 0; i < 20 && !app().active.sync.is<SyncStatus::NoServer>(); ++i) loop->wait(1s);
  EXPECT_TRUE(app().active.sync.is<SyncStatus::NoServer>());

  unlock(300s);
  // The vault was unlocked from outside the loop, so the loop is woken to run once before the
  // clock moves.
  loop->waker().wake();
  loop->settle();
  // 299 s stays just under the limit of 300 s, and the 2 s after it make 301 s, so the two checks
  // enclose the moment of locking.
  loop->advance(299s);
  EXPECT_TRUE(app().active.unlocked());
  loop->advance(2s);
  EXPECT_FALSE(app().active.unlocked());
}

TEST_F(Hooks, TheStartHookHandsTheSocketToItsAcceptThread) {
  build(false);
  auto bound = BrowserSocket::bind(dir / "s" / "pass.sock");
  ASSERT_TRUE(bound);
  // The result can hold something other than a socket, and std::get would throw then, so the
  // alternative is checked first.
  ASSERT_TRUE(std::holds_alternative<BrowserSocket>(*bound));
  // The socket must be set before the start, which takes it: afterwards browser_socket is empty
  // and agent_requests exists.
  app::set_browser_socket(app(), std::move(std::get<BrowserSocket>(*bound)));
  loop->start();
  EXPECT_FALSE(app().browser_socket);
  ASSERT_TRUE(app().agent_requests);

  auto peer = agent::protocol::connect_socket(dir / "s" / "pass.sock");
  ASSERT_TRUE(peer);
  const std::string hello = R"({"type":"hello"})";
  ASSERT_TRUE(agent::protocol::write_frame(
      peer->get(), {reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()}));
  // The request comes from another thread, so the test waits for it, but no longer than 10 s.
  auto request = app().agent_requests->recv_for(10s);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->request.is<agent::requests::Hello>());
}

TEST_F(Hooks, WithoutASocketNoRequestEverArrives) {
  build(false);
  loop->start();
  EXPECT_FALSE(app().agent_requests);
}

TEST_F(Hooks, CtrlQEndsTheLoop) {
  build(true);
  loop->start();
  auto& w = loop->window(main());
  w.press("Ctrl+Q");
  loop->settle();
  EXPECT_FALSE(loop->running());
}

TEST_F(Hooks, FileChoosersOpenFromTheMainWindowsFrame) {
  build(true);
  loop->start();
  using Options = ui::desktop::OpenFileOptions;
  struct Case {
    ImportFile file;
    Options asked;
  };
  const Case cases[] = {
      {ImportFile::Database, {"Import logins", {{"Bitwarden or KeePass", {"json", "kdbx"}}}}},
      {ImportFile::KeyFile, {"The database's key file", {}}},
  };
  for (const Case& c : cases) {
    // Only the request is set here; the redraw makes the window's frame take it, clear it and open
    // the dialog.
    app().chooser_request = c.file;
    loop->context().request_redraw(main());
    loop->settle();
    EXPECT_FALSE(app().chooser_request);
    // Still 1 in the second round, which shows that the first round's dialog is no longer pending.
    // The list of calls does grow, hence back() below.
    ASSERT_EQ(desktop.file_dialogs().pending().size(), 1u);
    const auto& request = desktop.file_dialogs().calls().back();
    EXPECT_EQ(std::get<Options>(request.asked), c.asked);
    ASSERT_EQ(app().choosers.size(), 1u);
    EXPECT_EQ(app().choosers[0].request, request.id);
    EXPECT_EQ(app().choosers[0].field, c.file);
    // Cancelled, or answered with no file: the chooser is only forgotten.
    if (c.file == ImportFile::Database)
      desktop.file_dialogs().cancel(request.id);
    else
      desktop.file_dialogs().choose(request.id, {});
    loop->settle();
    EXPECT_TRUE(app().choosers.empty());
  }
  // An answer for a chooser no longer known changes nothing.
  app::file_chosen(app(), loop->context(), 99, std::vector<std::string>{"/tmp/x.json"});
  EXPECT_TRUE(app().choosers.empty());
}

TEST_F(Hooks, TheTraysTintFollowsTheWindowsBackground) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    build(true, dark ? ui::Theme::dark_scheme() : ui::Theme::light());
    loop->start();
    EXPECT_EQ(app().shell.tray.darkness, dark ? Darkness::Dark : Darkness::Light);
    // The loop goes first because it was built on the host. Left to build(), emplace would replace
    // the old host while the old loop still existed.
    loop.reset();
    host.reset();
  }
}

TEST_F(Hooks, EscapeClosesQuickAccessOnlyWhenPressedThere) {
  build(true);
  loop->start();
  ASSERT_TRUE(desktop.shortcuts().press(kQuickShortcutId));
  loop->settle();
  ASSERT_TRUE(app().quick);
  const ui::WindowId quick_window = app().quick->window;
  // Both contexts are made by hand, which needs both windows open, as their states are
  // dereferenced.
  ui::WindowContext in_main{loop->context(), main(), *loop->context().window_state(main())};
  ui::WindowContext in_quick{loop->context(), quick_window,
                             *loop->context().window_state(quick_window)};
  ui::Event escape{.kind = ui::EventKind::KeyPressed,
                   .detail = static_cast<std::uint8_t>(ui::KeyCode::Escape)};
  ui::Event enter{.kind = ui::EventKind::KeyPressed,
                  .detail = static_cast<std::uint8_t>(ui::KeyCode::Enter)};
  // The right key in the wrong window, then the wrong key in the right window: neither may close
  // quick access. Only the third call has both right.
  quick::escape(app(), in_main, escape);
  quick::escape(app(), in_quick, enter);
  loop->settle();
  EXPECT_TRUE(app().quick);
  quick::escape(app(), in_quick, escape);
  loop->settle();
  EXPECT_FALSE(app().quick);
  EXPECT_FALSE(loop->is_open(quick_window));
}

}  // namespace
}  // namespace tovarn::pass
