#pragma once
// A toolbar over an action set: a row of buttons for the actions used most, and an overflow menu
// button holding the rest. Buttons follow the set's labels, icons and enabled flags on every
// build; only enabled actions are reported.
//
//   Toolbar bar(actions, {NewLogin, SyncNow}, {Settings, std::nullopt, Lock, Quit});
//   bar.view(b, header);                        // each build
//   for (std::uint32_t id : bar.events(state, events)) run(id);

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/kit/menus.hpp"

namespace tovarn::ui {

class Toolbar {
 public:
  // `buttons` are shown as buttons in this order; `overflow` fills the menu (nullopt: a
  // separator). Ids the set does not hold are left out.
  Toolbar(std::shared_ptr<ActionSet> actions, std::vector<std::uint32_t> buttons,
          std::vector<std::optional<std::uint32_t>> overflow);

  // Draws the row under `parent` and returns its id.
  WidgetId view(Builder& b, WidgetId parent);
  // The ids of the enabled actions clicked, then those chosen in the overflow menu.
  std::vector<std::uint32_t> events(const WindowState& state, std::span<const Event> events);
  // Drops what was drawn and closes the menu.
  void reset();
  [[nodiscard]] bool menu_open() const { return overflow_.is_open(); }

 private:
  std::shared_ptr<ActionSet> actions_;
  std::vector<std::uint32_t> buttons_;
  std::vector<std::pair<WidgetId, std::uint32_t>> drawn_{};
  WindowMenu overflow_;
};

}  // namespace tovarn::ui
