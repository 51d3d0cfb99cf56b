/*
 * Keeps the notifications on screen beside a log of successful calls. `show` adds to both, while
 * `withdraw`, `answer`, `close` and `refuse` take entries off by id; of these, `answer` and
 * `refuse` also send an event, after the removal.
 */
#include "tovarn/ui/desktop/fakes/notifications.hpp"

#include <algorithm>

namespace tovarn::ui::desktop::fakes {

Result<std::uint64_t> FakeNotifications::show(const Notification& notification) {
  // A failed show returns before an id is drawn, so the next successful one gets the number it
  // would have had.
  if (auto e = show_fails.take()) return std::unexpected(std::move(*e));
  const std::uint64_t id = next_++;
  on_screen_.push_back({id, notification});
  calls_.push_back(Shown{id, notification});
  return id;
}

Result<void> FakeNotifications::withdraw(std::uint64_t id) {
  if (auto e = withdraw_fails.take()) return std::unexpected(std::move(*e));
  take_off(id);  // one already gone is fine, as with the real server
  calls_.push_back(Withdrawn{id});
  return {};
}

bool FakeNotifications::answer(std::uint64_t id, std::optional<std::string> action) {
  auto it = std::find_if(on_screen_.begin(), on_screen_.end(),
                         [id](const Shown& s) { return s.id == id; });
  if (it == on_screen_.end()) return false;
  // Without an action the notification itself was chosen, which works even when the server has no
  // actions. An action that isn't offered leaves the notification on screen.
  if (action) {
    const auto& actions = it->notification.actions;
    const bool offered =
        have_actions_ && std::any_of(actions.begin(), actions.end(),
                                     [&](const NotificationAction& a) { return a.id == *action; });
    if (!offered) return false;
  }
  on_screen_.erase(it);
  sink_(NotificationAnswered{id, std::move(action)});
  return true;
}

bool FakeNotifications::close(std::uint64_t id) {
  return take_off(id);
}

bool FakeNotifications::refuse(std::uint64_t id, DesktopError error) {
  if (!take_off(id)) return false;
  sink_(NotificationFailed{id, std::move(error)});
  return true;
}

bool FakeNotifications::take_off(std::uint64_t id) {
  return std::erase_if(on_screen_, [id](const Shown& s) { return s.id == id; }) > 0;
}

}  // namespace tovarn::ui::desktop::fakes
