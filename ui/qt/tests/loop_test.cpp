// The application loop on Qt: waking from other threads while it ends, and timed wake-ups.

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "main_env.hpp"
#include "tovarn/ui/qt/run.hpp"

namespace tovarn::ui::qt {
namespace {

using namespace std::chrono_literals;

// Eight threads keep waking the loop while it ends itself 50 ms after the start. The app is made
// outside run() and outlives it, so the threads' captured this stays valid until the test joins
// them.
class EndingApp final : public App {
 public:
  Waker waker;
  std::vector<std::jthread> threads;
  std::atomic<int> refused{0};
  std::atomic<long> wakes{0};
  Instant end_after;

  void start(Context& ctx) override {
    // Stored before the first thread starts, because the threads read this member without a lock.
    waker = ctx.waker();
    ctx.open_window({.title = "ending", .width = 200, .height = 100});
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([this] {
        // Each keeps waking until the loop says it has ended.
        while (waker.wake()) wakes.fetch_add(1, std::memory_order_relaxed);
        // Reached once per thread, after its first refused wake, so a count of 8 means each thread
        // saw the loop end.
        refused.fetch_add(1);
      });
    end_after = ctx.now() + 50ms;
    ctx.wake_at(end_after);
  }
  void tick(Context& ctx) override {
    // The time is compared because a tick may come for some other reason before the wake-up asked
    // for in start().
    if (ctx.now() >= end_after) ctx.end();
  }
  void view(WindowContext&, Builder& b) override { b.text(b.root(), "ending"); }
};

TEST(Loop, WakersOnEightThreadsWhileTheLoopEnds) {
  test::application();
  EndingApp app;
  auto ran = run({.app_name = "loop-test"}, app);
  ASSERT_TRUE(ran.has_value()) << base::error_chain(ran.error());
  // The threads leave by themselves once wake() returns false, and joining them here makes both
  // counters final before they are read.
  app.threads.clear();  // joins
  EXPECT_EQ(app.refused.load(), 8);
  EXPECT_GT(app.wakes.load(), 0);
  EXPECT_FALSE(app.waker.wake());
  EXPECT_FALSE(app.waker.post([](App&, Context&) {}));
}

// Notes the time of each tick and each frame. Counted from start(), the wake-up is armed at about
// 150 ms, falls due at about 350 ms, and the loop ends at about 500 ms.
class TimedApp final : public App {
 public:
  Context* loop = nullptr;
  Instant armed, deadline;
  bool is_armed = false;
  std::vector<Instant> ticks;
  std::vector<std::pair<WindowId, Instant>> frames;

  void start(Context& ctx) override {
    loop = &ctx;
    ctx.open_window({.title = "one", .width = 200, .height = 100});
    ctx.open_window({.title = "two", .width = 200, .height = 100});
    // Let the windows settle, then ask for a wake-up 200 ms ahead.
    QTimer::singleShot(150, [this] {
      // Taken before wake_at(), so a tick or frame that the arming itself caused too early would
      // count against the test.
      armed = loop->now();
      deadline = armed + 200ms;
      is_armed = true;
      loop->wake_at(deadline);
    });
  }
  void tick(Context& ctx) override {
    ticks.push_back(ctx.now());
    // Ending 150 ms late leaves time for a surplus tick or frame to be recorded.
    if (is_armed && ctx.now() >= deadline) QTimer::singleShot(150, [this] { loop->end(); });
  }
  void view(WindowContext& ctx, Builder& b) override {
    frames.emplace_back(ctx.window, ctx.loop.now());
    b.text(b.root(), "timed");
  }
};

TEST(Loop, AWakeUpProducesOneTickAndOneFrameOfEachWindowAndNoneBefore) {
  test::application();
  TimedApp app;
  auto ran = run({.app_name = "loop-test"}, app);
  ASSERT_TRUE(ran.has_value()) << base::error_chain(ran.error());
  ASSERT_TRUE(app.is_armed);
  std::vector<Instant> later_ticks;
  // Ticks from opening the windows come before armed and are left out.
  for (Instant t : app.ticks)
    if (t >= app.armed) later_ticks.push_back(t);
  ASSERT_EQ(later_ticks.size(), 1u);
  EXPECT_GE(later_ticks[0], app.deadline);
  std::map<std::uint64_t, std::vector<Instant>> per_window;
  for (const auto& [w, t] : app.frames)
    if (t >= app.armed) per_window[w.value].push_back(t);
  // A window that drew nothing after arming has no entry in the map, so this size catches a
  // missing frame and the loop below a repeated one.
  ASSERT_EQ(per_window.size(), 2u);
  for (const auto& [w, times] : per_window) {
    ASSERT_EQ(times.size(), 1u) << "window " << w;
    EXPECT_GE(times[0], app.deadline);
  }
}

// The test closes "keep", which refuses, then "go", which closes; window_closed() then tries
// "keep" again. Nothing here calls end(), so run() returns only if the last window's closing ends
// the loop.
class ClosingApp final : public App {
 public:
  std::vector<WindowId> closed;
  // Counts requests for the first window alone, as && skips the increment for the other: 1 is
  // refused, 2 is let through.
  int asked = 0;
  WindowId first;
  void start(Context& ctx) override {
    first = ctx.open_window({.title = "keep", .width = 100, .height = 100});
    ctx.open_window({.title = "go", .width = 100, .height = 100});
  }
  // The first window refuses to close once.
  bool close_requested(WindowContext& ctx) override { return ctx.window == first && ++asked == 1; }
  // The retry waits for the next turn of the event loop, so it does not close one window from
  // inside the closing of another.
  void window_closed(Context&, WindowId id, const Geometry& g) override {
    closed.push_back(id);
    EXPECT_EQ(g.width, 100);
    // Once the second window is gone, the user tries the first one again.
    if (id != first)
      QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->isVisible() && w->windowTitle() == "keep") w->close();
      });
  }
  void view(WindowContext&, Builder& b) override { b.text(b.root(), "w"); }
};

TEST(Loop, AWindowCanRefuseToCloseAndTheLastOneToCloseEndsTheLoop) {
  test::application();
  ClosingApp app;
  auto close = [](const char* title) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) w->close();
  };
  QTimer::singleShot(100, [&] {
    close("keep");
    close("go");
  });
  auto ran = run({.app_name = "loop-test"}, app);
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(app.closed.size(), 2u);
  EXPECT_EQ(app.closed[1], app.first);
  EXPECT_EQ(app.asked, 2);
}

}  // namespace
}  // namespace tovarn::ui::qt

namespace tovarn::ui::qt {
namespace {

// An announcement is a hidden label holding the text as its accessible name.
class AnnouncingApp final : public App {
 public:
  QString name;
  bool hidden = false;
  void start(Context& ctx) override {
    ctx.open_window({.title = "announcing", .width = 200, .height = 100});
    // The label is read inside the timer, straight after announce() and before end(), so the test
    // needs no widget once run() has returned. If no label is found, name stays empty and hidden
    // false, and both checks fail.
    QTimer::singleShot(100, [&ctx, this] {
      ctx.announce("The vault is locked.", Urgency::Assertive);
      for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == "tovarn-announcer") {
          name = w->accessibleName();
          hidden = w->isHidden();
        }
      ctx.end();
    });
  }
  void view(WindowContext&, Builder& b) override { b.text(b.root(), "a"); }
};

TEST(Loop, AnAnnouncementIsAHiddenLabelHoldingTheText) {
  test::application();
  AnnouncingApp app;
  auto ran = run({.app_name = "loop-test"}, app);
  ASSERT_TRUE(ran.has_value()) << base::error_chain(ran.error());
  EXPECT_EQ(app.name.toStdString(), "The vault is locked.");
  EXPECT_TRUE(app.hidden);
}

}  // namespace
}  // namespace tovarn::ui::qt
