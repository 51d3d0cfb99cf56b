/*
 * Draws a row of flat buttons for action ids and turns primary clicks on them back into those ids.
 * Each view() rebuilds the widget-to-id list that the following events() call matches clicks
 * against. The overflow part is drawn last in the row, and the ids it reports come after the
 * buttons' own.
 */
#include "tovarn/ui/kit/toolbar.hpp"

#include <string>

#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui {

// Both actions_ and overflow_ need the set, so the pointer is copied into each and not moved.
Toolbar::Toolbar(std::shared_ptr<ActionSet> actions, std::vector<std::uint32_t> buttons,
                 std::vector<std::optional<std::uint32_t>> overflow)
    : actions_(actions), buttons_(std::move(buttons)), overflow_(actions, std::move(overflow)) {}

WidgetId Toolbar::view(Builder& b, WidgetId parent) {
  const WidgetId row = b.row(parent, Style{}.spacing(4).align_items(Align::Center));
  drawn_.clear();
  for (std::uint32_t id : buttons_) {
    const Action* a = actions_->find(id);
    if (!a) continue;
    const ButtonOptions options{
        .look = ButtonLook::Flat, .enabled = a->enabled, .focusable = false};
    // Label "Graph" with shortcut Ctrl+G reads "Graph (Ctrl+G)".
    std::string tip = a->label;
    if (!a->shortcut.empty()) tip += " (" + to_string(a->shortcut) + ")";
    b.key(Key("toolbar", id));
    const WidgetId button = a->icon.empty() ? b.tooltip(tip).button(row, a->label, options)
                                            : square_icon_button(b, row, a->icon, tip, 18, options);
    drawn_.emplace_back(button, id);
  }
  overflow_.view(b, row);
  return row;
}

std::vector<std::uint32_t> Toolbar::events(const WindowState& state,
                                           std::span<const Event> events) {
  std::vector<std::uint32_t> out;
  for (const Event& e : events) {
    if (!e.is_primary_click()) continue;
    // The action is asked again here, since it may have been disabled after its button was drawn.
    for (const auto& [button, id] : drawn_)
      if (e.widget == button && state.exists(button) && actions_->enabled(id)) out.push_back(id);
  }
  for (std::uint32_t id : overflow_.events(state, events)) out.push_back(id);
  return out;
}

void Toolbar::reset() {
  drawn_.clear();
  overflow_.reset();
}

}  // namespace tovarn::ui
