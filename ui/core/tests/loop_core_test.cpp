// The loop's bookkeeping: when a turn ticks, which windows get frames, wakers after the end.

#include <gtest/gtest.h>

#include <thread>

#include "tovarn/ui/loop.hpp"

namespace tovarn::ui {
namespace {

using namespace std::chrono_literals;

struct Core {
  LoopCore core;
  int notified = 0;
  Core() {
    core.set_notify([this] { ++notified; });
  }
};

TEST(LoopCore, TicksOnlyWhenWokenOrDue) {
  Core c;
  const Instant t0 = BootClock::now();
  EXPECT_FALSE(c.core.begin_turn(t0).tick);

  Waker w = c.core.waker();
  EXPECT_TRUE(w.wake());
  EXPECT_TRUE(w.wake());
  EXPECT_EQ(c.notified, 1);  // one turn asked for, however often woken
  EXPECT_TRUE(c.core.begin_turn(t0).tick);
  EXPECT_FALSE(c.core.begin_turn(t0).tick);  // at most once per waking

  c.core.wake_at(t0 + 200ms);
  c.core.wake_at(t0 + 100ms);
  EXPECT_EQ(c.core.next_wake(), t0 + 100ms);
  EXPECT_FALSE(c.core.begin_turn(t0 + 99ms).tick);
  EXPECT_TRUE(c.core.begin_turn(t0 + 250ms).tick);  // both due: one tick
  EXPECT_FALSE(c.core.next_wake());
  EXPECT_FALSE(c.core.begin_turn(t0 + 300ms).tick);
}

TEST(LoopCore, InputAndRedrawsAskForFramesWithoutATick) {
  Core c;
  c.core.want_frame(WindowId{3});
  c.core.want_frame(WindowId{3});
  c.core.want_frame(WindowId{5});
  auto turn = c.core.begin_turn(BootClock::now());
  EXPECT_FALSE(turn.tick);
  EXPECT_EQ(turn.frames, (std::vector<WindowId>{WindowId{3}, WindowId{5}}));
  EXPECT_TRUE(c.core.begin_turn(BootClock::now()).frames.empty());
}

TEST(LoopCore, PostedWorkRunsInTheNextTurnAndCountsAsWaking) {
  Core c;
  int ran = 0;
  Waker w = c.core.waker();
  std::thread t([&] { EXPECT_TRUE(w.post([&](App&, Context&) { ++ran; })); });
  t.join();
  auto turn = c.core.begin_turn(BootClock::now());
  EXPECT_TRUE(turn.tick);
  ASSERT_EQ(turn.posted.size(), 1u);
}

TEST(LoopCore, WakersAnswerFalseOnceTheLoopEnded) {
  Waker kept;
  {
    Core c;
    kept = c.core.waker();
    EXPECT_TRUE(kept.wake());
    c.core.stop();
    EXPECT_FALSE(kept.wake());
    EXPECT_FALSE(kept.post([](App&, Context&) {}));
  }
  EXPECT_FALSE(kept.wake());  // and after the loop is gone
  EXPECT_FALSE(Waker{}.wake());
}

}  // namespace
}  // namespace tovarn::ui
