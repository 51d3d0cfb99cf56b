/*
 * Keeps actions by id and ties them to shortcuts and events. A chord yields an action id, and
 * ActionInvoked events carrying this set's id are later picked out of the frame's events. The
 * revision counts up when an action changes, so a stored revision shows whether the set has moved
 * on.
 */
#include "tovarn/ui/actions.hpp"

#include <atomic>
#include <utility>

namespace tovarn::ui {

namespace {
std::uint32_t next_set_id() {
  static std::atomic<std::uint32_t> next{1};
  // Relaxed order is enough: ids need only be distinct, and they order no other memory.
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

ActionSet::ActionSet() : set_id_(next_set_id()) {}

const Action* ActionSet::find(std::uint32_t id) const {
  for (const auto& a : actions_)
    if (a.id == id) return &a;
  return nullptr;
}

Action* ActionSet::find_mut(std::uint32_t id) {
  return const_cast<Action*>(std::as_const(*this).find(id));
}

bool ActionSet::enabled(std::uint32_t id) const {
  const Action* a = find(id);
  return a && a->enabled;
}

// A known id is replaced in place, keeping its position, which decides who wins a shared shortcut
// in `match`. The revision rises even for an identical action.
void ActionSet::add(Action action) {
  if (Action* a = find_mut(action.id))
    *a = std::move(action);
  else
    actions_.push_back(std::move(action));
  ++revision_;
}

void ActionSet::set_enabled(std::uint32_t id, bool enabled) {
  Action* a = find_mut(id);
  if (!a || a->enabled == enabled) return;
  a->enabled = enabled;
  ++revision_;
}

void ActionSet::set_checked(std::uint32_t id, std::optional<bool> checked) {
  Action* a = find_mut(id);
  if (!a || a->checked == checked) return;
  a->checked = checked;
  ++revision_;
}

void ActionSet::set_label(std::uint32_t id, std::string label) {
  Action* a = find_mut(id);
  if (!a || a->label == label) return;
  a->label = std::move(label);
  ++revision_;
}

std::vector<std::uint32_t> ActionSet::triggered(std::span<const Event> events) const {
  std::vector<std::uint32_t> out;
  for (const Event& e : events)
    if (e.kind == EventKind::ActionInvoked && e.action_set == set_id_ && find(e.number))
      out.push_back(e.number);
  return out;
}

std::optional<std::uint32_t> ActionSet::match(Chord chord) const {
  // Otherwise an empty chord would match an action whose shortcut is empty.
  if (chord.empty()) return std::nullopt;
  for (const auto& a : actions_)
    if (a.enabled && a.shortcut == chord) return a.id;
  return std::nullopt;
}

}  // namespace tovarn::ui
