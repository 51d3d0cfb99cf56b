// The headless app loop: two windows with their hooks, input and redraws, wake-up times on the
// fake clock, closures posted from other threads, closing and ending.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::ui::testing {
namespace {

using namespace std::chrono_literals;

std::string n(WindowId id) {
  return std::to_string(id.value);
}

// Two small windows, each a counter, a title field and a kind chooser. Every hook is logged.
class Notes final : public App {
 public:
  // What the app keeps for one window. An entry appears the first time update() or view() asks for
  // it.
  struct Win {
    int clicks = 0;
    std::string title;
    int kind = 0;
    std::vector<std::uint32_t> actions;
    std::optional<Instant> alarm;  // the view asks for a wake-up at this time
    // Set again by each view, so update() compares a click with the button of the frame the user
    // saw.
    WidgetId plus;
  };

  // The hooks in the order they ran; most tests clear it and then compare the whole list, so an
  // extra frame or tick fails them too.
  std::vector<std::string> log;
  std::map<std::uint64_t, Win> wins;
  std::set<std::uint64_t> keep;  // close requests of these windows are refused
  bool keep_running = false;
  WindowId first, second;
  // Kept from start() so that tests can use it from other threads and after the loop has ended.
  Waker waker;
  std::vector<Instant> ticks;
  std::shared_ptr<ActionSet> actions = std::make_shared<ActionSet>();

  Notes() {
    Action save;
    save.id = 5;
    save.label = "Save";
    save.shortcut = *parse_chord("Ctrl+S");
    actions->add(save);
  }

  // The two windows get the ids 1 and 2 in this order, which the expected logs and the `wins` keys
  // rely on. keep_running is read here, so a test must set it before it starts the loop.
  void start(Context& ctx) override {
    waker = ctx.waker();
    ctx.set_keep_running(keep_running);
    first = ctx.open_window({.title = "first", .width = 300, .height = 200});
    second = ctx.open_window({.title = "second", .width = 400, .height = 300});
  }
  void window_opened(WindowContext& w) override { log.push_back("opened " + n(w.window)); }
  void window_shown(WindowContext& w) override { log.push_back("shown " + n(w.window)); }
  // Logs the size the window had when it closed, for example "closed 2 640x480".
  void window_closed(Context&, WindowId id, const Geometry& g) override {
    log.push_back("closed " + n(id) + " " + std::to_string(g.width) + "x" +
                  std::to_string(g.height));
  }
  // Returning true refuses the request and the window stays open.
  bool close_requested(WindowContext& w) override {
    log.push_back("close? " + n(w.window));
    return keep.contains(w.window.value);
  }
  void tick(Context& ctx) override {
    log.push_back("tick");
    ticks.push_back(ctx.now());
  }
  void update(WindowContext& w, std::span<const Event> events) override {
    Win& s = wins[w.window.value];
    for (const Event& e : events) {
      if (e.widget == s.plus && e.is_primary_click()) ++s.clicks;
      if (e.kind == EventKind::TextChanged) s.title = w.state.text(e.widget);
      if (e.kind == EventKind::Chosen) s.kind = static_cast<int>(e.number);
    }
    // Save carries the id 5, so Ctrl+S in a window shows up as a 5 in that window's list.
    for (std::uint32_t a : actions->triggered(events)) s.actions.push_back(a);
  }
  void view(WindowContext& w, Builder& b) override {
    log.push_back("frame " + n(w.window));
    Win& s = wins[w.window.value];
    b.install(actions);
    // A key names the widget built right after it, and the tests find widgets by these keys.
    b.key("count");
    b.text(b.root(), std::to_string(s.clicks));
    b.key("plus");
    s.plus = b.button(b.root(), "+");
    b.key("title");
    b.text_field(b.root(), {.placeholder = "Title"});
    const std::string kinds[] = {"note", "list"};
    b.key("kind");
    b.dropdown(b.root(), kinds, s.kind);
    // Asked for again in each frame for as long as the alarm is set.
    if (s.alarm) b.wake_at(*s.alarm);
  }
};

using Log = std::vector<std::string>;

TEST(HeadlessLoop, TwoWindowsGetTheirHooksAndAFrameEachOnlyWhenTheyNeedOne) {
  Notes app;
  HeadlessLoop loop(app);
  loop.start();
  // Each window goes through its opening hooks as it is opened; the frames come only after start()
  // has returned.
  EXPECT_EQ(app.log, (Log{"opened 1", "shown 1", "opened 2", "shown 2", "frame 1", "frame 2"}));
  EXPECT_EQ(loop.windows(), (std::vector<WindowId>{app.first, app.second}));
  // The window opened last has the focus, as a desktop gives it.
  EXPECT_TRUE(loop.context().window_has_focus(app.second));
  // This only moves the focus. The app hears of it when the loop settles, which is why the log is
  // cleared in between.
  loop.focus_window(app.first);
  EXPECT_TRUE(loop.context().window_has_focus(app.first));
  EXPECT_FALSE(loop.context().window_has_focus(app.second));
  // Both hear of it (WindowFocus), each in a frame: first the one that lost it.
  app.log.clear();
  loop.settle();
  EXPECT_EQ(app.log, (Log{"frame 2", "frame 1"}));

  // Input reaches one window, which alone gets a frame; no tick.
  app.log.clear();
  WindowDriver& one = loop.window(app.first);
  WindowDriver& two = loop.window(app.second);
  one.click(one.find("plus"));
  // Two inputs before one settle: both must be handled in a single frame.
  one.press("Ctrl+S");
  loop.settle();
  EXPECT_EQ(app.log, Log{"frame 1"});
  EXPECT_EQ(one.find("count").text(), "1");
  EXPECT_EQ(app.wins[1].actions, std::vector<std::uint32_t>{5});

  app.log.clear();
  // Nine typed characters and a choice also add up to one frame, of the second window alone.
  two.type(two.field("title"), "groceries");
  two.choose(two.find("kind"), 1);
  loop.settle();
  EXPECT_EQ(app.log, Log{"frame 2"});
  EXPECT_EQ(app.wins[2].title, "groceries");
  EXPECT_EQ(two.find("kind").chosen_index(), 1);
  EXPECT_EQ(one.find("count").text(), "1");

  // A redraw request is a frame of that window alone; without one, settling does nothing.
  app.log.clear();
  loop.context().request_redraw(app.first);
  loop.settle();
  // The second settle shows that the request was used up: the log still holds one frame.
  loop.settle();
  EXPECT_EQ(app.log, Log{"frame 1"});
}

TEST(HeadlessLoop, WakeUpTimesFireWhenTheClockPassesThemEachWithOneTickAndAFrameOfEveryWindow) {
  Notes app;
  HeadlessLoop loop(app);
  loop.start();
  app.log.clear();
  const Instant t0 = loop.now();
  // The later time is asked for first, so the order of the ticks must come from the times and not
  // from the calls.
  loop.context().wake_at(t0 + 30s);
  loop.context().wake_at(t0 + 10s);
  // One second short of the first wake-up, so nothing may run.
  loop.advance(9s);
  EXPECT_TRUE(app.log.empty());

  loop.advance(2s);
  EXPECT_EQ(app.log, (Log{"tick", "frame 1", "frame 2"}));
  ASSERT_EQ(app.ticks.size(), 1u);
  // The tick sees the wake-up time itself, 10 s, although the clock then moves on to 11 s.
  EXPECT_EQ(app.ticks[0], t0 + 10s);
  EXPECT_EQ(loop.now(), t0 + 11s);

  // A view asks for its own wake-up (a notice running out); both come in order on one advance.
  app.wins[2].alarm = t0 + 20s;
  loop.context().request_redraw(app.second);
  loop.settle();
  // The wake-up asked for in the last frame stands. Clearing the alarm only keeps later frames
  // from asking again.
  app.wins[2].alarm.reset();
  app.log.clear();
  // Goes from 11 s to 71 s and so passes the view's wake-up at 20 s and the one left at 30 s, each
  // with its own tick and frames.
  loop.advance(1min);
  EXPECT_EQ(app.log, (Log{"tick", "frame 1", "frame 2", "tick", "frame 1", "frame 2"}));
  EXPECT_EQ(app.ticks, (std::vector<Instant>{t0 + 10s, t0 + 20s, t0 + 30s}));
}

TEST(HeadlessLoop, WakingOrPostingFromAnotherThreadRunsOneTurnWithATick) {
  Notes app;
  HeadlessLoop loop(app);
  loop.start();
  app.log.clear();
  // Nothing has asked for a turn, so this gives up after 10 ms of real time.
  EXPECT_FALSE(loop.wait(10ms));

  std::jthread poster([w = app.waker] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(w.post([](App& a, Context&) { static_cast<Notes&>(a).log.push_back("posted"); }));
    EXPECT_TRUE(w.post([](App& a, Context&) { static_cast<Notes&>(a).log.push_back("again"); }));
  });
  // Joining first makes sure that both closures are queued before the wait, so they must run in
  // one turn. The request made meanwhile is remembered, and wait() returns without blocking.
  poster.join();
  ASSERT_TRUE(loop.wait());
  EXPECT_EQ(app.log, (Log{"posted", "again", "tick", "frame 1", "frame 2"}));

  app.log.clear();
  std::jthread([w = app.waker] { EXPECT_TRUE(w.wake()); }).join();
  ASSERT_TRUE(loop.wait());
  EXPECT_EQ(app.log, (Log{"tick", "frame 1", "frame 2"}));
}

TEST(HeadlessLoop, CloseRequestsAreKeptOrAllowedAndTheLastWindowEndsTheLoop) {
  Notes app;
  // Close requests for window 1 will be refused.
  app.keep = {1};
  HeadlessLoop loop(app);
  loop.start();
  app.log.clear();
  // Differs from the 400x300 the window was opened with, so the closing hook must report the
  // current geometry.
  loop.set_geometry(app.second, {10, 20, 640, 480, false});

  loop.request_close(app.first);
  loop.settle();
  EXPECT_TRUE(loop.is_open(app.first));
  loop.request_close(app.second);
  loop.settle();
  EXPECT_EQ(app.log, (Log{"close? 1", "close? 2", "closed 2 640x480"}));
  EXPECT_EQ(loop.windows(), std::vector<WindowId>{app.first});
  EXPECT_TRUE(loop.running());

  // A closed window's last frame can still be read; input into it is a fault of the test.
  WindowDriver& gone = loop.window(app.second);
  EXPECT_EQ(gone.find("count").text(), "0");
  // The click queues an event, and the driver's input callback then finds the window closed.
  EXPECT_NONFATAL_FAILURE(gone.click(gone.find("plus")), "which is closed");

  app.log.clear();
  // The app closing its own window is not asked: no "close? 1" is logged. The size is the one it
  // was opened with, as nothing changed it.
  loop.context().close_window(app.first);
  loop.settle();
  EXPECT_EQ(app.log, Log{"closed 1 300x200"});
  // That was the last window, so the loop has ended and the waker reports that it can reach
  // nothing.
  EXPECT_FALSE(loop.running());
  EXPECT_FALSE(app.waker.wake());
}

TEST(HeadlessLoop, EndClosesEveryWindowAndKeepRunningOutlivesTheLastOne) {
  Notes app;
  app.keep_running = true;
  HeadlessLoop loop(app);
  loop.start();
  loop.context().close_window(app.first);
  loop.settle();
  EXPECT_TRUE(loop.running());

  app.log.clear();
  ASSERT_TRUE(app.waker.post([](App&, Context& ctx) { ctx.end(); }));
  loop.settle();
  // The turn that runs the closure is still completed, with its tick and a frame of the open
  // window, before that window is closed.
  EXPECT_EQ(app.log, (Log{"tick", "frame 2", "closed 2 400x300"}));
  EXPECT_FALSE(loop.running());
  EXPECT_TRUE(loop.windows().empty());
  EXPECT_FALSE(app.waker.wake());
  EXPECT_FALSE(app.waker.post([](App&, Context&) {}));
  loop.advance(1h);  // nothing runs any more
  // Still the three entries from above: even an hour on, an ended loop adds none.
  EXPECT_EQ(app.log.size(), 3u);
}

TEST(HeadlessLoop, KeepsWhatTheAppAskedOfTheLoop) {
  Notes app;
  HeadlessLoop loop(app);
  loop.start();
  EXPECT_EQ(loop.options(app.second).title, "second");
  EXPECT_EQ(loop.options(app.second).width, 400);
  EXPECT_FALSE(loop.keeps_running());
  // The frames of the start are counted already, so only the difference is compared.
  const int before = loop.frames(app.first);
  loop.context().request_redraw(app.first);
  loop.settle();
  EXPECT_EQ(loop.frames(app.first), before + 1);

  ASSERT_TRUE(loop.context().raise_window(app.first, "token-1").has_value());
  ASSERT_TRUE(loop.context().raise_window(app.first, "").has_value());
  // A raise with an empty token is recorded as well.
  EXPECT_EQ(loop.raises(app.first), (std::vector<std::string>{"token-1", ""}));
  EXPECT_TRUE(loop.context().window_has_focus(app.first));

  loop.context().announce("The vault is locked.", Urgency::Assertive);
  loop.context().announce("Saved.", Urgency::Polite);
  using A = HeadlessLoop::Announcement;
  EXPECT_EQ(loop.announcements(), (std::vector<A>{{"The vault is locked.", Urgency::Assertive},
                                                  {"Saved.", Urgency::Polite}}));

  // A jump of the clock past two wake-up times fires one turn, as after a suspend.
  app.log.clear();
  const Instant start = loop.now();
  loop.context().wake_at(start + 1min);
  loop.context().wake_at(start + 2min);
  EXPECT_EQ(loop.next_wake(), start + 1min);
  // Unlike advance(), which would tick at 1 and at 2 minutes, the jump gives a single tick that
  // sees the new time.
  loop.set_now(start + 10min);
  EXPECT_EQ(loop.now(), start + 10min);
  EXPECT_EQ(app.ticks.back(), start + 10min);
  EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "tick"), 1);
  // Both wake-up times are used up by that one turn.
  EXPECT_FALSE(loop.next_wake().has_value());

  ASSERT_TRUE(loop.waker().wake());
  loop.context().close_window(app.second);
  loop.settle();
  EXPECT_EQ(loop.closed(), std::vector<WindowId>{app.second});
}

// Its view asks for another frame whenever it is drawn, so the loop never becomes idle.
class Restless final : public App {
 public:
  void start(Context& ctx) override { ctx.open_window({}); }
  void view(WindowContext& w, Builder& b) override {
    b.text(b.root(), "again");
    w.redraw();
  }
};

TEST(HeadlessLoop, AViewThatAsksForAFrameEveryTimeFailsTheTest) {
  Restless app;
  HeadlessLoop loop(app);
  // start() settles by itself and must give up at the turn limit with one failure instead of
  // hanging.
  EXPECT_NONFATAL_FAILURE(loop.start(), "did not become idle");
}

}  // namespace
}  // namespace tovarn::ui::testing
