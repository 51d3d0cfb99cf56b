// A program in the shape every window of the suite takes (state, view, update, effects through the
// desktop services), run headless through the loop and the desktop fakes: no display, no bus, no
// Qt. Later windows test themselves the same way.
//
// The sample keeps two secrets. Its main window copies one to the clipboard, marked secret, says
// so in a notification whose action clears the clipboard, and clears it by itself 30 s later
// unless another program copied since; a second window shows what it is.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/desktop/services.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::ui {
namespace {

using namespace std::chrono_literals;
namespace fakes = desktop::fakes;

// Runs a small App on a headless loop over a fake desktop. A click becomes an event, update
// resolves it through the action map of the window it came from, and apply copies a secret or
// opens and closes the second window. A copy sets clear_at_, the deadline that tick, desktop_event
// and clear share: while it is set, the program still has a clear to do. The tests act, let the
// loop settle and then look at the status text, the fake clipboard and the notifications.
constexpr auto kClearAfter = 30s;

enum class Action { Copy0, Copy1, OpenAbout, CloseAbout };

class Keeper final : public App, public desktop::Listener {
 public:
  explicit Keeper(desktop::Services& desktop) : desktop_(desktop) {
    secrets_.emplace_back("hunter2");
    secrets_.emplace_back("correct horse");
  }

  void start(Context& ctx) override {
    // Comes before the window opens, so the services can wake the loop by the time a click can
    // reach copy.
    desktop_.deliver_to(ctx.waker());
    main_ = ctx.open_window({.title = "Keeper", .width = 520, .height = 420});
  }

  void view(WindowContext& ctx, Builder& b) override {
    if (ctx.window == main_) {
      // Each window has its own map because prune judges bindings by the state it is given, and
      // ctx.state belongs to one window. With a shared map, building one window would judge the
      // other's bindings by the wrong state.
      main_actions_.prune(ctx.state);
      const WidgetId root = b.root();
      for (std::size_t i = 0; i < secrets_.size(); ++i) {
        b.key({"copy", static_cast<std::uint64_t>(i)});
        // Labels count from 1, keys and actions from 0: i = 1 gives "Copy secret 2", the key
        // {"copy", 1} and Copy1. The choice covers two secrets; a third would need its own Action.
        main_actions_.bind(b.button(root, "Copy secret " + std::to_string(i + 1)),
                           Binding<Action>::click(i == 0 ? Action::Copy0 : Action::Copy1));
      }
      b.key("about");
      main_actions_.bind(b.button(root, "About"), Binding<Action>::click(Action::OpenAbout));
      b.key("status");
      b.text(root, status_);
    } else {
      about_actions_.prune(ctx.state);
      b.key("what");
      b.text(b.root(), "Keeps two secrets and clears what it copied after 30 seconds.");
      b.key("close");
      about_actions_.bind(b.button(b.root(), "Close"), Binding<Action>::click(Action::CloseAbout));
    }
  }

  void update(WindowContext& ctx, std::span<const Event> events) override {
    const auto& map = ctx.window == main_ ? main_actions_ : about_actions_;
    // Actions get the loop's context, not the window's, since they open windows, ask for wake-ups
    // and redraw the main window whichever window was clicked.
    for (Action a : map.resolve(ctx.state, events)) apply(ctx.loop, a);
  }

  void tick(Context& ctx) override {
    // A late tick still clears because of >=, and an early one does nothing. clear() resets the
    // deadline, so it fires once per copy.
    if (clear_at_ && ctx.now() >= *clear_at_) clear(ctx);
  }

  void window_closed(Context&, WindowId id, const Geometry&) override {
    // The one place that forgets the second window. CloseAbout merely asks for the close, and
    // until about_ is empty here OpenAbout opens nothing.
    if (id == about_) about_.reset();
  }

  void desktop_event(Context& ctx, const desktop::Event& e) override {
    if (auto* answered = std::get_if<desktop::NotificationAnswered>(&e)) {
      // Must match the action id that copy() gives the notification.
      if (answered->action == "clear") clear(ctx);
    } else if (auto* changed = std::get_if<desktop::ClipboardChanged>(&e)) {
      // Another program's copy is not ours to clear.
      if (!changed->change.own) clear_at_.reset();
    }
  }

 private:
  void apply(Context& ctx, Action a) {
    switch (a) {
      case Action::Copy0:
      case Action::Copy1:
        return copy(ctx, a == Action::Copy0 ? 0 : 1);
      case Action::OpenAbout:
        if (!about_)
          about_ = ctx.open_window({.title = "About Keeper", .width = 360, .height = 200});
        return;
      case Action::CloseAbout:
        if (about_) ctx.close_window(*about_);
        return;
    }
  }

  void copy(Context& ctx, std::size_t which) {
    auto board = desktop_.clipboard();
    if (!board) return say(ctx, "Could not copy: " + base::error_chain(board.error()));
    // Asked for before the write, so a later copy by another program is reported. If watching
    // fails the copy goes on, and the next copy tries again.
    if (!watching_) watching_ = (*board)->watch({}).has_value();
    // Returning here leaves the deadline untouched and shows no notification.
    if (auto written = (*board)->write_secret(secrets_[which]); !written)
      return say(ctx, "Could not copy: " + base::error_chain(written.error()));
    // A second copy moves the deadline. With copies at 0 s and 20 s, a tick at 30 s finds 50 s and
    // leaves the clipboard alone.
    clear_at_ = ctx.now() + kClearAfter;
    ctx.wake_at(*clear_at_);
    say(ctx, "Copied; cleared in 30 seconds");
    // A notification that cannot be shown changes nothing: the copy is made.
    (void)desktop_.notifications().show({.title = "Secret copied",
                                         .body = "It leaves the clipboard in 30 seconds.",
                                         .actions = {{"clear", "Clear now"}},
                                         .app_id = "dev.tovarn.Sample"});
  }

  void clear(Context& ctx) {
    // Dropped first, so later ticks do nothing whatever the clipboard answers.
    clear_at_.reset();
    if (auto board = desktop_.clipboard(); board && (*board)->clear()) say(ctx, "Cleared");
  }

  void say(Context& ctx, std::string text) {
    status_ = std::move(text);
    // status_ is read only when the main window is built, so without this the new text would not
    // show.
    ctx.request_redraw(main_);
  }

  desktop::Services& desktop_;
  std::vector<base::SecretString> secrets_;
  WindowId main_{};
  std::optional<WindowId> about_{};
  std::optional<Instant> clear_at_{};
  bool watching_ = false;
  std::string status_;
  ActionMap<Action> main_actions_, about_actions_;
};

class SampleApp : public ::testing::Test {
 protected:
  SampleApp() { loop.start(); }

  testing::WindowDriver& main() { return loop.window(loop.windows().at(0)); }
  std::string status() { return std::string(main().find("status").text()); }
  const fakes::FakeClipboard::Call& last_copy() { return desktop.board().calls().back(); }

  // Order matters: app keeps a reference to desktop and loop is built on app, so they are
  // constructed in this order and destroyed in reverse.
  fakes::FakeDesktop desktop;
  Keeper app{desktop};
  testing::HeadlessLoop loop{app};
};

TEST_F(SampleApp, CopiesASecretNotifiesAndClearsWhenTheTimeComes) {
  main().click(main().find({"copy", 1}));
  loop.settle();
  // Null if the last call was anything but a secret write, so a plain text copy would fail here.
  const auto* wrote = std::get_if<fakes::FakeClipboard::WroteSecret>(&last_copy());
  ASSERT_NE(wrote, nullptr);
  EXPECT_EQ(wrote->text, base::SecretString("correct horse"));
  EXPECT_EQ(status(), "Copied; cleared in 30 seconds");
  ASSERT_EQ(desktop.notifications().on_screen().size(), 1u);
  EXPECT_EQ(desktop.notifications().on_screen()[0].notification.title, "Secret copied");

  // At 29 s the copy must still be there; one more second reaches the deadline exactly.
  loop.advance(kClearAfter - 1s);
  EXPECT_TRUE(desktop.board().holds_own_copy());
  loop.advance(1s);
  EXPECT_EQ(last_copy(), fakes::FakeClipboard::Call{fakes::FakeClipboard::Cleared{true}});
  EXPECT_TRUE(desktop.board().empty());
  EXPECT_EQ(status(), "Cleared");
}

TEST_F(SampleApp, TheNotificationsActionClearsAtOnce) {
  main().click(main().find({"copy", 0}));
  loop.settle();
  const auto id = desktop.notifications().on_screen().at(0).id;
  ASSERT_TRUE(desktop.notifications().answer(id, "clear"));
  loop.settle();  // the answer reaches the app in the loop's next turn
  EXPECT_TRUE(desktop.board().empty());
  EXPECT_EQ(status(), "Cleared");
}

TEST_F(SampleApp, AnotherProgramsCopyIsNotCleared) {
  main().click(main().find({"copy", 0}));
  loop.settle();
  desktop.board().other_copies_text("from the browser");
  loop.settle();
  // Passes the old deadline, which the other program's copy has already reset.
  loop.advance(kClearAfter);
  EXPECT_FALSE(desktop.board().empty());
  EXPECT_FALSE(desktop.board().holds_own_copy());
}

TEST_F(SampleApp, AFailedCopySaysWhyAndNotifiesNothing) {
  // Fails one write. Further down the clipboard itself is refused, which takes the earlier return
  // in copy().
  desktop.board().write_fails.next(desktop::ClipboardError::NotOwner{});
  main().click(main().find({"copy", 0}));
  loop.settle();
  EXPECT_EQ(status(), "Could not copy: another program holds the clipboard");
  EXPECT_TRUE(desktop.notifications().calls().empty());

  desktop.clipboard_fails.next(desktop::ClipboardError::NoDisplay{});
  main().click(main().find({"copy", 0}));
  loop.settle();
  // rfind from position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(status().rfind("Could not copy: ", 0), 0u) << status();
}

TEST_F(SampleApp, TwoWindowsEachWithItsOwnWidgets) {
  main().click(main().find("about"));
  loop.settle();
  ASSERT_EQ(loop.windows().size(), 2u);
  auto& about = loop.window(loop.windows().at(1));
  EXPECT_EQ(about.find("what").text(),
            "Keeps two secrets and clears what it copied after 30 seconds.");
  EXPECT_FALSE(about.try_find("status"));

  // A second click on "About" raises nothing new.
  main().click(main().find("about"));
  loop.settle();
  EXPECT_EQ(loop.windows().size(), 2u);

  about.click(about.find("close"));
  loop.settle();
  EXPECT_EQ(loop.windows().size(), 1u);
  // The main window is still open, so the loop goes on.
  EXPECT_TRUE(loop.running());

  // Closing the last window ends the program.
  loop.request_close(loop.windows().at(0));
  loop.settle();
  EXPECT_FALSE(loop.running());
}

}  // namespace
}  // namespace tovarn::ui
