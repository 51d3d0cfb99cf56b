// The vault window's desktop side against the real desktop services on a private session bus
// under Xvfb: the clipboard read back with xclip, the tray through a fake StatusNotifierWatcher
// and gdbus, notifications through dbusmock's notification daemon, the bus watched with
// dbus-monitor. The loop is the real Qt one; the test's script runs beside it on a thread and
// acts on the state through the loop's waker.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/host.hpp"
#include "tovarn/agent/socket.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/pass/copy.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/real.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/vault/keyring.hpp"

extern char** environ;

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tovarn::testing::shell_output;
using tovarn::testing::wait_until;

std::string clipboard_text() {
  return shell_output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
}

// A helper program beside the test, ended with it.
class Background {
 public:
  explicit Background(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  pid_t pid_ = -1;
};

bool bus_name_taken(const std::string& name) {
  return shell_output(
             "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
             "--method org.freedesktop.DBus.NameHasOwner " +
             name)
             .find("true") != std::string::npos;
}

vault::UnlockedVault unlocked_vault() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}};
}

// One server's vault window with the real desktop, its loop run on the test's thread.
class Session {
 public:
  Session() {
    (void)test::add_server(profile, "server0");
    host.emplace(
        profile, [] { return ui::desktop::real_services(); }, test::PassHost::Options{});
    app = &*host->app;
  }

  // Runs the loop until `script`, on its own thread, returns; then the loop ends.
  void run(const std::function<void()>& script) {
    std::thread thread;
    host->on_start = [&](ui::Context& ctx) {
      waker_ = ctx.waker();
      thread = std::thread([&] {
        script();
        on_loop([](ui::Context& c) { c.end(); });
      });
    };
    auto ran = ui::qt::run({.app_name = "tovarn-pass-test"}, *host);
    EXPECT_TRUE(ran) << base::error_chain(ran.error());
    if (thread.joinable()) thread.join();
  }

  // Runs `fn` on the loop's thread and waits for it.
  void on_loop(const std::function<void(ui::Context&)>& fn) {
    std::promise<void> done;
    waker_.post([&](ui::App&, ui::Context& ctx) {
      fn(ctx);
      done.set_value();
    });
    done.get_future().wait();
  }

  void unlock(std::chrono::seconds clear_after) {
    on_loop([&](ui::Context& ctx) {
      ServerVault& slot = app->active;
      slot.state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(unlocked_vault(), 0))};
      UnlockedView& view = *slot.view();
      auto settings = vault::Settings::make(300s, clear_after);
      EXPECT_TRUE(settings);
      view.settings = *settings;
      vault::LoginEntry entry;
      entry.id = *proto::ItemId::random();
      entry.login.title = base::SecretString("Mail");
      entry.login.password = base::SecretString("hunter2");
      view.logins.push_back(std::move(entry));
      background::sync_desktop(*app, ctx);
    });
  }

  void copy_password() {
    on_loop([&](ui::Context& ctx) {
      auto copied =
          open::copy_field(*app, ctx, app->active.view()->logins[0].id, CopyField::Password);
      EXPECT_TRUE(copied.is<CopyOutcome::Copied>());
    });
  }

  testing::TempDir dir_;
  client::Profile profile{dir_ / "config", dir_ / "data"};
  std::optional<test::PassHost> host;
  PassApp* app = nullptr;

 private:
  ui::Waker waker_;
};

TEST(PassDesktop, ACopiedSecretLeavesTheClipboard) {
  // The Qt application outlives the loop, so the end of the state can still clear.
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  Session s;
  s.run([&] {
    s.unlock(5s);
    s.copy_password();
    EXPECT_EQ(clipboard_text(), "hunter2");
    const auto copied_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([] { return clipboard_text() != "hunter2"; }));
    EXPECT_GE(std::chrono::steady_clock::now() - copied_at, 4s);
    EXPECT_EQ(clipboard_text(), "");

    // Text another program put there since stays.
    s.copy_password();
    // xclip stays to serve its copy; its output must not hold our pipe open.
    shell_output("printf 'from xclip' | xclip -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(wait_until([] { return clipboard_text() == "from xclip"; }));
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(clipboard_text(), "from xclip");

    // Locking clears it at once.
    s.copy_password();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == "hunter2"; }));
    s.on_loop([&](ui::Context& ctx) { servers::lock(*s.app, ctx); });
    EXPECT_TRUE(wait_until([] { return clipboard_text().empty(); }, 3s));

    s.unlock(600s);
    s.copy_password();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == "hunter2"; }));
  });
  // The end of the vault window's state clears what it copied.
  s.host.reset();
  EXPECT_TRUE(wait_until([] { return clipboard_text().empty(); }, 3s));
}

std::string gdbus(const std::string& dest, const std::string& path, const std::string& method,
                  const std::string& args) {
  return shell_output("timeout 5 gdbus call --session --dest " + dest + " --object-path " + path +
                      " --method " + method + " " + args + " 2>&1");
}

std::string notification_calls() {
  return gdbus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               "org.freedesktop.DBus.Mock.GetCalls", "");
}

// The labels of the tray menu in their order, as a tray host reads them.
std::vector<std::string> menu_labels(const std::string& item) {
  std::string layout =
      gdbus(item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "-- 0 -1 '@as []'");
  std::vector<std::string> labels;
  const std::string key = "'label': <'";
  for (std::size_t at = layout.find(key); at != std::string::npos; at = layout.find(key, at)) {
    at += key.size();
    labels.push_back(layout.substr(at, layout.find("'>", at) - at));
  }
  return labels;
}

TEST(PassDesktop, TrayAndNotificationsFollowTheState) {
  // The services end before the Qt application does.
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  Background watcher(
      {"/usr/bin/python3", TOVARN_SOURCE_DIR "/ui/desktop/qt/tests/fake_watcher.py"});
  Background daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                     "-p", R"({"capabilities": "body actions body-markup"})"});
  ASSERT_TRUE(wait_until([] {
    return bus_name_taken("org.kde.StatusNotifierWatcher") &&
           bus_name_taken("org.freedesktop.Notifications");
  }));
  Session s;
  background::add_tray_items(*s.app, {{1, "Open tovarn hub"}}, {{2, "Open tovarn notes"}});
  s.run([&] {
    std::string item;
    ASSERT_TRUE(wait_until([&] {
      std::string stats = gdbus("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher.Stats", "");
      auto open = stats.find("['");
      if (open == std::string::npos) return false;
      item = stats.substr(open + 2, stats.find('\'', open + 2) - open - 2);
      return true;
    }));
    auto tooltip = [&] {
      return gdbus(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                   "org.kde.StatusNotifierItem ToolTip");
    };
    EXPECT_NE(tooltip().find("tovarn: the vault is locked"), std::string::npos) << tooltip();
    EXPECT_EQ(menu_labels(item),
              (std::vector<std::string>{"Open tovarn hub", "Open tovarn pass", "Open tovarn notes",
                                        "Unlock...", "Quit tovarn"}));

    s.unlock(20s);
    EXPECT_TRUE(wait_until(
        [&] { return tooltip().find("tovarn: the vault is unlocked") != std::string::npos; }));
    auto labels = menu_labels(item);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Lock"), labels.end());

    // Nothing changed: nothing goes on the bus.
    const fs::path log = s.dir_ / "monitor.log";
    {
      Background monitor({"sh", "-c", "exec dbus-monitor --session > " + log.string()});
      std::this_thread::sleep_for(1s);
      const auto before = fs::file_size(log);
      s.on_loop([&](ui::Context& ctx) {
        for (int i = 0; i < 10; ++i) background::sync_desktop(*s.app, ctx);
      });
      std::this_thread::sleep_for(1s);
      std::ifstream in(log);
      in.seekg(static_cast<std::streamoff>(before));
      std::stringstream rest;
      rest << in.rdbuf();
      EXPECT_EQ(rest.str().find("method call"), std::string::npos) << rest.str();
      EXPECT_EQ(rest.str().find("signal"), std::string::npos) << rest.str();
    }

    // A save offer while the window is closed; outside text reaches a markup server escaped.
    s.on_loop([&](ui::Context& ctx) {
      SaveOffer offer;
      offer.site = "x.example";
      offer.website = "https://x.example/<b>&";
      offer.username = "ann";
      s.app->active.view()->save_offers.push_back(std::move(offer));
      background::sync_desktop(*s.app, ctx);
    });
    EXPECT_TRUE(wait_until([] {
      return notification_calls().find("x.example/&lt;b&gt;&amp;") != std::string::npos;
    })) << notification_calls();

    // Locked while a browser wants a login: one notification, taken back when the window opens.
    s.on_loop([&](ui::Context& ctx) {
      servers::lock(*s.app, ctx);
      s.app->shell.browser_wants_login = true;
      background::sync_desktop(*s.app, ctx);
    });
    EXPECT_TRUE(wait_until([] {
      return notification_calls().find("tovarn pass is locked") != std::string::npos;
    })) << notification_calls();
    const std::string calls = notification_calls();
    EXPECT_NE(calls.find("'unlock'"), std::string::npos) << calls;
    EXPECT_NE(calls.find("dev.tovarn.Pass"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Click to unlock."), std::string::npos) << calls;
    const auto notifies = [&] {
      std::string all = notification_calls();
      std::size_t n = 0;
      for (auto at = all.find("tovarn pass is locked"); at != std::string::npos;
           at = all.find("tovarn pass is locked", at + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(notifies(), 1u);
    s.on_loop([&](ui::Context& ctx) { background::open_window(*s.app, ctx); });
    EXPECT_TRUE(wait_until([] {
      std::string all = notification_calls();
      auto locked = all.find("tovarn pass is locked");
      return locked != std::string::npos &&
             all.find("CloseNotification", locked) != std::string::npos;
    })) << notification_calls();
    EXPECT_EQ(notifies(), 1u);
  });
}

// The browser's save through the socket while the window is closed, accepted with the
// notification's Save: one more live login in pass.db, read back with sqlite3.
TEST(PassDesktop, AnOfferIsSavedFromItsNotification) {
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  Background watcher(
      {"/usr/bin/python3", TOVARN_SOURCE_DIR "/ui/desktop/qt/tests/fake_watcher.py"});
  Background daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                     "-p", R"({"capabilities": "body actions"})"});
  ASSERT_TRUE(wait_until([] {
    return bus_name_taken("org.kde.StatusNotifierWatcher") &&
           bus_name_taken("org.freedesktop.Notifications");
  }));
  Session s;
  const fs::path socket = s.dir_ / "pass.sock";
  auto bound = BrowserSocket::bind(socket);
  ASSERT_TRUE(bound && std::holds_alternative<BrowserSocket>(*bound));
  app::set_browser_socket(*s.app, std::move(std::get<BrowserSocket>(*bound)));
  const std::string token(64, 'a');
  ASSERT_TRUE(s.app->browsers.add(token, "Brave"));
  const std::string db = s.app->active.files.db.string();
  const auto live = [&] {
    return shell_output("sqlite3 '" + db +
                        "' \"select count(*) from items where namespace='pass' and deleted=0\"");
  };
  s.run([&] {
    s.unlock(20s);
    const std::string before = live();
    auto peer = agent::protocol::connect_socket(socket);
    ASSERT_TRUE(peer);
    const std::string save = R"({"type":"save","token":")" + token +
                             R"(","url":"https://www.x.y/login","username":"new","password":"pw"})";
    ASSERT_TRUE(agent::protocol::write_frame(
        peer->get(), {reinterpret_cast<const std::uint8_t*>(save.data()), save.size()}));
    auto answer = agent::protocol::read_frame(peer->get());
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*answer)->data()), (*answer)->size()),
              R"({"type":"asked"})");
    ASSERT_TRUE(wait_until([] {
      return notification_calls().find("Save the login for https://x.y?") != std::string::npos;
    })) << notification_calls();
    // The daemon numbers its notifications from 1; the offer's is the only one.
    gdbus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          "org.freedesktop.DBus.Mock.EmitSignal",
          "org.freedesktop.Notifications ActionInvoked us \"[<uint32 1>, <'save'>]\"");
    EXPECT_TRUE(wait_until([&] { return live() != before; })) << live();
    EXPECT_EQ(std::stoi(live()), std::stoi(before) + 1);
    s.on_loop([&](ui::Context&) {
      const UnlockedView& view = *s.app->active.view();
      EXPECT_TRUE(view.save_offers.empty());
      auto added = std::ranges::find_if(
          view.logins, [](const vault::LoginEntry& e) { return e.login.username.view() == "new"; });
      ASSERT_NE(added, view.logins.end());
      ASSERT_EQ(added->login.websites.size(), 1u);
      EXPECT_EQ(added->login.websites[0].view(), "https://x.y");
    });
  });
}

}  // namespace
}  // namespace tovarn::pass
