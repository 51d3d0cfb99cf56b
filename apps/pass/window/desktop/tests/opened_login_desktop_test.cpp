// Copying from the opened login on the real desktop: a Qt window with the search field and the
// opened login under Xvfb on a private bus, run by the real update, typed into with xdotool; the
// clipboard is read back with xclip.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/login_detail.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/real.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tovarn::testing::shell_output;
using tovarn::testing::wait_until;

// Reads the clipboard as text, or in the given target's format. The time limit keeps an owner that
// doesn't answer from blocking the test, and with errors discarded a failed read gives no text,
// just as an empty clipboard does. The target goes into the shell command unquoted, so pass plain
// words only.
std::string clipboard(const std::string& target = "") {
  return shell_output("timeout 5 xclip -o -selection clipboard " +
                      (target.empty() ? std::string() : "-t " + target) + " 2>/dev/null");
}

// The main window as far as these keys need it: the search field and the opened login, with the
// window's commands installed, run by the real update.
class Window final : public ui::App {
 public:
  // Holds only a reference, so the app must outlive the window.
  explicit Window(PassApp& a) : app(a) {}

  // Needs app.desktop, so set_desktop has to come before the loop runs. on_start is called before
  // the window opens, while main is not yet set.
  void start(ui::Context& ctx) override {
    app.desktop->deliver_to(ctx.waker());
    if (on_start) on_start(ctx);
    main = ctx.open_window({.title = "tovarn pass opened", .width = 600, .height = 400});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  // Runs the same update without events, and does nothing when the window has no state.
  void tick(ui::Context& ctx) override {
    if (ui::WindowState* state = ctx.window_state(main))
      if (pass_update(app, ctx, *state, {})) ctx.request_redraw(main);
  }
  // The actions are brought up to date before they are installed, so the frame's commands match
  // the app's state. Without an unlocked vault only the toasts are drawn.
  void view(ui::WindowContext&, ui::Builder& b) override {
    app::prune_widget_state(app, b.state());
    app::update_actions(app);
    b.install(app.actions);
    if (UnlockedView* view = app.active.view()) {
      // The exchange clears the flag as it hands it over, so one request moves the focus in one
      // frame and later redraws leave it alone.
      view->search.view(b, b.root(), std::exchange(view->focus_search, false));
      (void)login_detail_view(app, b, b.root());
    }
    app.toasts.view(b, b.root());
  }

  PassApp& app;
  ui::WindowId main;
  std::function<void(ui::Context&)> on_start;
};

vault::UnlockedVault unlocked_vault() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}};
}

// The Qt loop runs on the test's thread and the script on a second one. The script touches the app
// only through on_loop, and reads the clipboard from its own thread: under X11 the owner of a
// selection serves it, so the loop must stay free to answer xclip.
TEST(PassDesktop, CopyKeysOfTheOpenedLogin) {
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  testing::TempDir dir;
  client::ServerDirs dirs{"server0", dir / "profile" / "servers" / "server0",
                          dir / "data" / "servers" / "server0"};
  fs::create_directories(dirs.data);
  fs::create_directories(dirs.config);
  auto services = ui::desktop::real_services();
  auto made = pass_app_new({{"server0", "Home", dirs, PassFiles::locate(dirs.data, dir / "data")}},
                           {8192, 1, 1}, std::string("not yet"));
  ASSERT_TRUE(made) << base::error_chain(made.error());
  PassApp& app = *made;
  app::set_desktop(app, *services);
  Window window(app);

  ui::Waker waker;
  // Runs fn on the loop and waits until it is done, which is why capturing locals by reference
  // works. Calling it from the loop's own thread would wait forever. The redraw makes changed
  // state show.
  auto on_loop = [&](const std::function<void(ui::Context&)>& fn) {
    std::promise<void> done;
    waker.post([&](ui::App&, ui::Context& ctx) {
      fn(ctx);
      ctx.request_redraw(window.main);
      done.set_value();
    });
    done.get_future().wait();
  };
  auto notices = [&] {
    std::vector<std::string> out;
    on_loop([&](ui::Context&) {
      for (const ui::Notice& n : app.toasts.items()) out.push_back(n.text);
    });
    return out;
  };

  auto script = [&] {
    on_loop([&](ui::Context& ctx) {
      app.active.state =
          VaultState::Unlocked{UnlockedViewBox(new UnlockedView(unlocked_vault(), 0))};
      UnlockedView& view = *app.active.view();
      // The second value, 5 s, is the time the notice names and the clearing is measured against.
      auto settings = vault::Settings::make(300s, 5s);
      EXPECT_TRUE(settings);
      view.settings = *settings;
      vault::LoginEntry entry;
      entry.id = *proto::ItemId::random();
      entry.login.title = base::SecretString("Mail");
      entry.login.password = base::SecretString("hunter2");
      // Copied rather than moved, because entry.id is read on the next line.
      view.logins.push_back(entry);
      view.set_selection({entry.id});
      background::sync_desktop(app, ctx);
    });
    // What the copy button and the window's Copy password command both resolve to.
    auto copy_password = [&] {
      on_loop([&](ui::Context& ctx) {
        ui::WindowState* state = ctx.window_state(window.main);
        // A failed assertion leaves only this inner function, so the waiting on_loop still gets
        // its answer.
        ASSERT_NE(state, nullptr);
        app::handle_action(app, ctx, *state,
                           PassAction::Open{OpenAction::Copy{CopyField::Password}});
      });
    };
    copy_password();
    ASSERT_TRUE(wait_until([] { return clipboard() == "hunter2"; })) << clipboard();
    // TARGETS lists the formats on offer; this one tells clipboard managers that the content is a
    // password.
    EXPECT_NE(clipboard("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
    EXPECT_EQ(notices(), std::vector<std::string>{"Password copied. The clipboard clears in 5 s."});
    // Taken once the copy has been seen, so slightly late; the bound of 4 s rather than 5 s allows
    // for that.
    const auto copied_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([] { return clipboard().empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - copied_at, 4s);

    // A copy made elsewhere meanwhile stays.
    copy_password();
    ASSERT_TRUE(wait_until([] { return clipboard() == "hunter2"; }));
    // xclip stays in the background to serve the text, and would hold the shell's output open if
    // it weren't redirected.
    shell_output("printf 'from xclip' | xclip -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(wait_until([] { return clipboard() == "from xclip"; }));
    // Longer than the 5 s of the second copy, so its clearing time has passed when the clipboard
    // is read.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(clipboard(), "from xclip");

    // Ctrl+C in the search field holding selected text copies that text, not the password,
    // though the window's Copy password command has the same keys.
    std::string id;
    ASSERT_TRUE(wait_until([&] {
      id = shell_output("xdotool search --onlyvisible --name '^tovarn pass opened$' 2>/dev/null");
      return !id.empty();
    }));
    // Keeps the first id; the output has one on each line.
    id.resize(id.find('\n'));
    shell_output("xdotool windowfocus --sync " + id);
    on_loop([&](ui::Context&) { app.active.view()->focus_search = true; });
    std::this_thread::sleep_for(500ms);  // the frame that moves the focus
    auto query = [&] {
      std::string q;
      on_loop([&](ui::Context&) { q = app.active.view()->query; });
      return q;
    };
    shell_output("xdotool type --delay 20 'mail box'");
    ASSERT_TRUE(wait_until([&] { return query() == "mail box"; })) << query();
    // The cursor stands after the typed text, so this selects back to the start: all of "mail
    // box".
    shell_output("xdotool key shift+Home");
    shell_output("xdotool key ctrl+c");
    EXPECT_TRUE(wait_until([] { return clipboard() == "mail box"; })) << clipboard();
    on_loop([&](ui::Context&) { EXPECT_TRUE(app.active.view()->opened.has_value()); });
  };

  std::thread thread;
  window.on_start = [&](ui::Context& ctx) {
    // The waker must be stored before the thread starts, as the script's first on_loop posts
    // through it.
    waker = ctx.waker();
    if (auto board = services->clipboard()) app.clipboard = *board;
    thread = std::thread([&] {
      script();
      // Reached even when an assertion ends the script early, since that returns only from script;
      // otherwise the loop would run on.
      on_loop([](ui::Context& c) { c.end(); });
    });
  };
  auto ran = ui::qt::run({.app_name = "tovarn-pass-test"}, window);
  EXPECT_TRUE(ran) << base::error_chain(ran.error());
  // If the loop never started there is no thread to join; one left unjoined would terminate the
  // program.
  if (thread.joinable()) thread.join();
}

}  // namespace
}  // namespace tovarn::pass
