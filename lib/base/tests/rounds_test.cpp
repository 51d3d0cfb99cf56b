#include "tovarn/base/rounds.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarn::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStarting = -1;  // the report before each round; a round reports its number

// Collects what a channel holds now; the channel must not block (its senders are gone).
std::vector<int> drained(Receiver<int>& rx) {
  std::vector<int> out;
  while (auto v = rx.try_recv()) out.push_back(*v);
  return out;
}

TEST(Rounds, TenNudgesDuringARoundGiveOneFurtherRound) {
  auto [nudge_tx, nudge_rx] = channel<Nudge>();
  auto [report_tx, report_rx] = channel<int>();
  std::promise<void> release;
  int rounds = 0;
  RoundsEnd end{};
  std::thread worker([&, rx = std::move(nudge_rx), tx = std::move(report_tx),
                      go = release.get_future()]() mutable {
    end = run_rounds(
        rx, tx, [] { return true; },
        [&] {
          if (++rounds == 1) go.wait();
          return rounds;
        },
        {.before_each = kStarting, .wait = 10min});
  });

  EXPECT_EQ(report_rx.recv(), kStarting);  // the first round runs now
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(nudge_tx.send(Nudge{}));
  release.set_value();
  EXPECT_EQ(report_rx.recv(), 1);
  EXPECT_EQ(report_rx.recv(), kStarting);
  EXPECT_EQ(report_rx.recv(), 2);
  // The worker now waits for a nudge; closing the channel ends it long before the wait is up.
  { Sender<Nudge> gone = std::move(nudge_tx); }
  worker.join();
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(end, RoundsEnd::NudgesClosed);
  EXPECT_EQ(drained(report_rx), std::vector<int>{});
}

// Messages that carry work are each taken, in order, before the round they are for.
TEST(Rounds, TakesEveryMessageInOrderBeforeTheNextRound) {
  auto [message_tx, message_rx] = channel<int>();
  auto [report_tx, report_rx] = channel<int>();
  std::optional<Sender<int>> messages(std::move(message_tx));
  std::vector<int> taken;
  std::vector<std::vector<int>> seen;  // what each round found taken
  auto end = run_rounds(
      message_rx, report_tx, [] { return true; },
      [&] {
        seen.push_back(taken);
        if (seen.size() == 1) {
          for (int n : {7, 8, 9}) EXPECT_TRUE(messages->send(n));
        }
        if (seen.size() == 2) {
          EXPECT_TRUE(messages->send(10));
          messages.reset();
        }
        return static_cast<int>(seen.size());
      },
      [&](int n) { taken.push_back(n); }, {.wait = 10min});
  EXPECT_EQ(end, RoundsEnd::NudgesClosed);
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{}, {7, 8, 9}}));
  // What was waiting when the senders went is still handed over.
  EXPECT_EQ(taken, (std::vector<int>{7, 8, 9, 10}));
}

// Each case ends the loop one way; a loop that failed to end would stop at the backstop (the
// third round closes the nudge channel), so no case can hang.
TEST(Rounds, EndsWhenNoOneListens) {
  enum class Cut { Nudges, Reports, Waker, WakerAfterOneRound };
  struct Case {
    std::string name;
    bool starting;  // a report before each round
    Cut cut;
    int rounds;
    std::vector<int> reports;  // what the receiver got (when it is still there)
    int wakes;
    RoundsEnd end;
  };
  const std::vector<Case> cases = {
      {"nudge senders gone", false, Cut::Nudges, 1, {1}, 1, RoundsEnd::NudgesClosed},
      {"nudge senders gone, with starting",
       true,
       Cut::Nudges,
       1,
       {kStarting, 1},
       2,
       RoundsEnd::NudgesClosed},
      {"receiver gone, with starting", true, Cut::Reports, 0, {}, 0, RoundsEnd::ReportsGone},
      {"receiver gone", false, Cut::Reports, 1, {}, 0, RoundsEnd::ReportsGone},
      {"waker stopped, with starting",
       true,
       Cut::Waker,
       0,
       {kStarting},
       1,
       RoundsEnd::WakerStopped},
      // The report goes out before the wake-up that fails.
      {"waker stopped", false, Cut::Waker, 1, {1}, 1, RoundsEnd::WakerStopped},
      {"waker stopped after a round",
       true,
       Cut::WakerAfterOneRound,
       1,
       {kStarting, 1},
       2,
       RoundsEnd::WakerStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [nudge_tx, nudge_rx] = channel<Nudge>();
    auto [report_tx, report_rx] = channel<int>();
    std::optional<Sender<Nudge>> nudges(std::move(nudge_tx));
    std::optional<Receiver<int>> reports(std::move(report_rx));
    if (c.cut == Cut::Nudges) nudges.reset();
    if (c.cut == Cut::Reports) reports.reset();
    int rounds = 0, wakes = 0;
    auto wake = [&] {
      ++wakes;
      if (c.cut == Cut::Waker) return false;
      return !(c.cut == Cut::WakerAfterOneRound && wakes == 2);
    };
    auto round = [&] {
      if (++rounds == 3) nudges.reset();
      return rounds;
    };
    RoundPace<int> pace{.wait = 0ms};
    if (c.starting) pace.before_each = kStarting;
    auto end = run_rounds(nudge_rx, report_tx, wake, round, pace);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(rounds, c.rounds);
    EXPECT_EQ(wakes, c.wakes);
    if (reports) {
      { Sender<int> gone = std::move(report_tx); }
      EXPECT_EQ(drained(*reports), c.reports);
    }
  }
}

// Proved by recorded times with bounds that a slow machine cannot break: the round takes longer
// than the wait, so a wait counted from the round's start would begin the next round at once.
TEST(Rounds, WithoutANudgeTheNextRoundStartsOneWaitAfterTheLastEnded) {
  constexpr auto kWait = 200ms;
  auto [nudge_tx, nudge_rx] = channel<Nudge>();
  auto [report_tx, report_rx] = channel<int>();
  std::optional<Sender<Nudge>> nudges(std::move(nudge_tx));
  std::vector<Clock::time_point> starts, ends;
  auto end = run_rounds(
      nudge_rx, report_tx, [] { return true; },
      [&] {
        starts.push_back(Clock::now());
        if (starts.size() == 1) std::this_thread::sleep_for(kWait + 100ms);
        if (starts.size() == 2) nudges.reset();
        ends.push_back(Clock::now());
        return static_cast<int>(starts.size());
      },
      {.wait = kWait});
  EXPECT_EQ(end, RoundsEnd::NudgesClosed);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1] - ends[0], kWait);
  EXPECT_LT(starts[1] - ends[0], 10s);  // the wait given, not the default
}

}  // namespace
}  // namespace tovarn::base
