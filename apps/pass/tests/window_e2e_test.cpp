// The vault window as the hub runs it, end to end: the test host in the real Qt loop with the
// real desktop services, on a private session bus under Xvfb, against the test server. The user's
// side is xdotool; what the window shows is read from its widgets. Screenshots of the main window
// and of quick access land in the working folder, for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/real.hpp"
#include "tovarn/ui/qt/run.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tovarn::testing::shell_output;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using tovarn::testing::wait_until;

constexpr vault::KdfParams kFast{8192, 1, 1};

struct Geometry {
  int width = 0, height = 0;
};

// The X windows titled "tovarn pass", each with its size.
std::vector<std::pair<std::string, Geometry>> pass_windows() {
  std::vector<std::pair<std::string, Geometry>> out;
  std::istringstream ids(
      shell_output("xdotool search --onlyvisible --name '^tovarn pass$' 2>/dev/null"));
  for (std::string id; ids >> id;) {
    std::istringstream geometry(shell_output("xdotool getwindowgeometry " + id));
    Geometry g;
    for (std::string word; geometry >> word;)
      if (word == "Geometry:") {
        char x;
        geometry >> g.width >> x >> g.height;
      }
    out.emplace_back(id, g);
  }
  return out;
}

std::optional<std::string> window_sized(int width, int height) {
  for (const auto& [id, g] : pass_windows())
    if (g.width == width && g.height == height) return id;
  return std::nullopt;
}

// A device of the account: its own profile, known to the server, with the server's address.
struct Device {
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  client::ServerDirs dirs;

  Device(const TestServer& server, const std::string& who) : dirs(test::add_server(profile, "s")) {
    auto key = dirs.device_key();
    EXPECT_TRUE(key);
    EXPECT_TRUE(server.admin({"allow", proto::to_string(key->public_key), who}));
    EXPECT_TRUE(dirs.set_address(server.address()));
  }
};

// Makes the account's vault from another device, as its own vault window would.
void create_vault(const Device& device, const std::string& password) {
  auto loop = std::make_shared<ui::detail::LoopShared>();
  auto ends =
      vault_worker::spawn(device.dirs, PassFiles::locate(device.dirs.data, device.profile.data),
                          kFast, ui::Waker(loop));
  ASSERT_TRUE(ends.commands.send(VaultCommand::Create{base::SecretString(password)}));
  for (;;) {
    auto e = ends.events.recv_for(30s);
    ASSERT_TRUE(e) << "no answer to creating the vault";
    if (const auto* opened = std::get_if<VaultEvent::Opened>(&e->kind)) {
      ASSERT_TRUE(opened->result) << base::error_chain(opened->result.error());
      return;
    }
  }
}

// One device's vault window in the hub's place, its loop on the test's thread and the script
// beside it.
class Session {
 public:
  explicit Session(const client::Profile& profile) {
    host.emplace(
        profile, [] { return ui::desktop::real_services(); },
        test::PassHost::Options{.window_asked_for = true, .kdf = kFast});
    app = &*host->app;
  }

  template <class Fn>
  auto on_loop(Fn fn) {
    using R = decltype(fn(std::declval<ui::Context&>()));
    std::promise<R> done;
    waker_.post([&](ui::App&, ui::Context& ctx) {
      if constexpr (std::is_void_v<R>) {
        fn(ctx);
        done.set_value();
      } else {
        done.set_value(fn(ctx));
      }
    });
    return done.get_future().get();
  }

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

  // The texts of every label on screen.
  std::vector<std::string> texts() {
    return on_loop([](ui::Context&) {
      std::vector<std::string> out;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QLabel* label : top->findChildren<QLabel*>())
          if (label->isVisible()) out.push_back(label->text().toStdString());
      }
      return out;
    });
  }
  bool shows(const std::string& text) {
    auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  // One X window as it is on screen; without a window manager windows overlap at the corner.
  void screenshot(const std::string& name, const std::string& window) {
    const fs::path path = fs::current_path() / name;
    const bool saved = on_loop([&](ui::Context&) {
      return QGuiApplication::primaryScreen()
          ->grabWindow(static_cast<WId>(std::stoull(window)))
          .save(QString::fromStdString(path.string()));
    });
    EXPECT_TRUE(saved) << path;
  }

  std::optional<test::PassHost> host;
  PassApp* app = nullptr;

 private:
  ui::Waker waker_;
};

TEST(PassWindow, UnlocksAVaultMadeOnAnotherDeviceAndOpensQuickAccess) {
  // The Qt application outlives the desktop services the host makes.
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  TestServer server;
  Device laptop(server, "ann/laptop");
  create_vault(laptop, "correct horse");
  Device desktop(server, "ann/desktop");

  Session s(desktop.profile);
  s.run([&] {
    std::string main;
    ASSERT_TRUE(wait_until([&] {
      auto id = window_sized(960, 640);
      if (id) main = *id;
      return id.has_value();
    })) << shell_output("xdotool search --name tovarn");
    ASSERT_TRUE(wait_until([&] { return s.shows("Unlock your vault"); }))
        << ::testing::PrintToString(s.texts());

    s.screenshot("pass_window_locked.png", main);
    shell_output("xdotool windowfocus --sync " + main);
    shell_output("xdotool type --delay 20 'correct horse'");
    shell_output("xdotool key Return");
    EXPECT_TRUE(wait_until(
        [&] { return s.on_loop([&](ui::Context&) { return s.app->active.unlocked(); }); }));
    EXPECT_TRUE(wait_until([&] { return s.shows("All logins synced") && s.shows("0 logins"); }))
        << ::testing::PrintToString(s.texts());
    s.screenshot("pass_window.png", main);

    // Quick access over a vault with two logins.
    s.on_loop([&](ui::Context&) {
      UnlockedView& view = *s.app->active.view();
      for (const char* title : {"Mail", "Bank"}) {
        vault::LoginEntry entry;
        entry.id = *proto::ItemId::random();
        entry.login.title = base::SecretString(title);
        entry.login.username = base::SecretString("ann");
        entry.login.password = base::SecretString("hunter2");
        view.logins.push_back(std::move(entry));
      }
    });
    shell_output("xdotool key ctrl+alt+p");
    std::string quick;
    ASSERT_TRUE(wait_until([&] {
      auto id = window_sized(520, 420);
      if (id) quick = *id;
      return id.has_value();
    })) << ::testing::PrintToString(pass_windows().size());
    shell_output("xdotool windowfocus --sync " + quick);
    EXPECT_EQ(s.on_loop([&](ui::Context&) { return s.app->quick->selected; }), 0u);
    shell_output("xdotool key Down");
    EXPECT_TRUE(wait_until([&] {
      return s.on_loop([&](ui::Context&) { return s.app->quick && s.app->quick->selected == 1; });
    }));
    s.screenshot("quick_access.png", quick);
    shell_output("xdotool key Escape");
    EXPECT_TRUE(wait_until([&] { return !window_sized(520, 420); }));
    EXPECT_FALSE(s.on_loop([&](ui::Context&) { return s.app->quick.has_value(); }));
  });
}

}  // namespace
}  // namespace tovarn::pass
