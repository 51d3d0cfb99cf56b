#pragma once
// Action sets: a window's commands with their labels, icons, shortcuts and enabled flags. The
// backend binds the shortcuts of every set a view installs; a pressed shortcut comes back as an
// ActionInvoked event naming the set and the action.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"

namespace tovarn::ui {

struct Action {
  std::uint32_t id = 0;
  std::string label{};
  Icon icon{};
  Chord shortcut{};
  std::string group{};        // the palette's group text
  std::string description{};  // a second line in the palette
  bool enabled = true;
  std::optional<bool> checked{};
};

class ActionSet {
 public:
  ActionSet();  // takes an id unique within the process

  [[nodiscard]] std::uint32_t set_id() const { return set_id_; }
  // Counts up on every change, so backends rebind and menus rebuild only when it moved.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  [[nodiscard]] const std::vector<Action>& actions() const { return actions_; }
  [[nodiscard]] const Action* find(std::uint32_t id) const;
  [[nodiscard]] bool enabled(std::uint32_t id) const;

  // Adds the action, or replaces the one with its id.
  void add(Action action);
  void set_enabled(std::uint32_t id, bool enabled);
  void set_checked(std::uint32_t id, std::optional<bool> checked);
  void set_label(std::uint32_t id, std::string label);

  // The ids of this set's actions that the frame's events invoked, in event order; ids the set
  // does not hold are left out.
  [[nodiscard]] std::vector<std::uint32_t> triggered(std::span<const Event> events) const;
  // The enabled action whose shortcut is this chord.
  [[nodiscard]] std::optional<std::uint32_t> match(Chord chord) const;

 private:
  Action* find_mut(std::uint32_t id);
  std::uint32_t set_id_{};
  std::uint64_t revision_ = 1;
  std::vector<Action> actions_{};
};

}  // namespace tovarn::ui
