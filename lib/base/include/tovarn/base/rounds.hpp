#pragma once
// The rhythm of a worker that keeps a store in step with a server: one round at once, then
// another whenever it is nudged or a while after the previous round ended. Every report goes out
// on a channel and is followed by waking the thread that reads it. The worker is not wanted any
// more, and the loop ends, once its nudge channel is closed, its report receiver is gone or the
// waker says that the reading loop has ended.
//
//   auto end = base::run_rounds(nudges, reports, waker, [&] { return sync_once(); },
//                               {.before_each = Status::Syncing{}});
//
// Nudges that pile up during a round (or during the wait) count as one: the next round sees
// everything they asked for. A worker whose messages carry work (a note to deliver, say) gives a
// `take` that gets each message as it is taken, so nothing it carries is lost:
//
//   auto end = base::run_rounds(commands, events, waker, round,
//                               [&](Command c) { queue.push_back(std::move(c)); }, pace);

#include <algorithm>
#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/check.hpp"

namespace tovarn::base {

// A message without content: "run a round now".
struct Nudge {
  friend bool operator==(const Nudge&, const Nudge&) = default;
};

inline constexpr std::chrono::seconds kRoundWait{30};

template <class Report>
struct RoundPace {
  // Sent, and woken for, before every round: "a round starts".
  std::optional<Report> before_each = std::nullopt;
  // The longest wait for a nudge, counted from the end of a round.
  std::chrono::steady_clock::duration wait = kRoundWait;
};

enum class RoundsEnd {
  NudgesClosed,  // every nudge sender is gone
  ReportsGone,   // the report receiver is gone
  WakerStopped,  // the waker answered false
};

// Runs rounds on the calling thread until one of the ends above. `round` returns its report;
// `wake` is called after every report that went out and answers whether the reader still runs.
// `take` gets every message that ends a wait or is waiting after it, in order, before the next
// round starts.
template <class Message, class Report, class Wake, class Round, class Take>
requires std::predicate<Wake&> && std::convertible_to<std::invoke_result_t<Round&>, Report> &&
    std::invocable<Take&, Message&&>
        RoundsEnd run_rounds(Receiver<Message>& messages, const Sender<Report>& reports,
                             Wake&& wake, Round&& round, Take&& take,
                             const std::type_identity_t<RoundPace<Report>>& pace = {}) {
  using RoundClock = std::chrono::steady_clock;
  expects(pace.wait >= RoundClock::duration::zero(), "a round's wait is negative");

  auto report = [&](Report value) -> std::optional<RoundsEnd> {
    if (!reports.send(std::move(value))) return RoundsEnd::ReportsGone;
    if (!std::invoke(wake)) return RoundsEnd::WakerStopped;
    return std::nullopt;
  };

  for (;;) {
    if (pace.before_each)
      if (auto end = report(*pace.before_each)) return *end;
    Report result = std::invoke(round);
    // The wait runs from the end of the round, whatever the report and the wake-up take.
    auto next = RoundClock::now() + pace.wait;
    if (auto end = report(std::move(result))) return *end;

    auto first =
        messages.recv_for(std::max(next - RoundClock::now(), RoundClock::duration::zero()));
    if (first)
      std::invoke(take, std::move(*first));
    else if (first.error() == RecvError::Disconnected)
      return RoundsEnd::NudgesClosed;
    for (;;) {
      auto more = messages.try_recv();
      if (more) {
        std::invoke(take, std::move(*more));
        continue;
      }
      if (more.error() == RecvError::Disconnected) return RoundsEnd::NudgesClosed;
      break;
    }
  }
}

// The same for messages that only say "now".
template <class Message, class Report, class Wake, class Round>
requires std::predicate<Wake&> && std::convertible_to<std::invoke_result_t<Round&>, Report>
    RoundsEnd run_rounds(Receiver<Message>& nudges, const Sender<Report>& reports, Wake&& wake,
                         Round&& round, const std::type_identity_t<RoundPace<Report>>& pace = {}) {
  return run_rounds(
      nudges, reports, std::forward<Wake>(wake), std::forward<Round>(round), [](Message&&) {},
      pace);
}

}  // namespace tovarn::base
