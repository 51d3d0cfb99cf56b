/*
 * Plays the global shortcut service in memory. `set` records the list, drops the old bindings and
 * answers through the sink before it returns, unless answers are held; then `bind`, `bind_all` or
 * `refuse` gives the answer. Only `bind` fills `bound_`, the ids that `press` accepts.
 */
#include "tovarn/ui/desktop/fakes/shortcuts.hpp"

#include <algorithm>

#include "tovarn/base/check.hpp"

namespace tovarn::ui::desktop::fakes {

void FakeShortcuts::set(const std::vector<Shortcut>& shortcuts) {
  registered_.push_back(shortcuts);
  bound_.clear();  // the old grabs or the old portal session go at once
  // Checked before the hold, so a desktop without support answers even while answers are held.
  if (const auto* none = std::get_if<ShortcutsUnavailable>(&support_))
    return sink_(ShortcutFailed{none->reason});
  // A held call takes nothing from `set_fails`; a failure told for the next call stays there.
  if (hold_) return;
  if (auto e = set_fails.take()) return sink_(ShortcutFailed{std::move(*e)});
  bind_all();
}

void FakeShortcuts::bind(std::vector<BoundShortcut> shortcuts) {
  base::expects(!registered_.empty(), "FakeShortcuts::bind needs a registered list");
  const auto& last = registered_.back();
  bound_.clear();
  for (const auto& b : shortcuts) {
    // A part of the last list may be bound, but no id from outside it.
    base::expects(
        std::any_of(last.begin(), last.end(), [&](const Shortcut& s) { return s.id == b.id; }),
        "FakeShortcuts::bind names a shortcut of the last list");
    bound_.push_back(b.id);
  }
  sink_(ShortcutsBound{std::move(shortcuts)});
}

void FakeShortcuts::bind_all() {
  base::expects(!registered_.empty(), "FakeShortcuts::bind_all needs a registered list");
  std::vector<BoundShortcut> all;
  for (const auto& s : registered_.back()) all.push_back({s.id, s.keys});
  bind(std::move(all));
}

void FakeShortcuts::refuse(DesktopError error) {
  sink_(ShortcutFailed{std::move(error)});
}

bool FakeShortcuts::press(std::uint32_t id, std::string activation_token) {
  if (std::find(bound_.begin(), bound_.end(), id) == bound_.end()) return false;
  sink_(ShortcutPressed{id, std::move(activation_token)});
  return true;
}

}  // namespace tovarn::ui::desktop::fakes
