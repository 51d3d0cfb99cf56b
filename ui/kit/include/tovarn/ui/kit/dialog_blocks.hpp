#pragma once
// The blocks every overlay screen of a window is made of, so that they share one look: a card on
// a backdrop with its title, muted hint lines, the row of buttons at the end and the confirming
// button. Each returns the widget it made, for the caller to add into or bind; none binds
// anything itself.
//
//   WidgetId card = dialog_heading(b, b.root(), "Change the master password", 460);
//   hint_text(b, card, "Every device asks for the new one.");
//   WidgetId buttons = spacer(b, card);
//   b.button(buttons, "Cancel");
//   dialog_button(b, buttons, "Change", !ready);

#include <string_view>

#include "tovarn/ui/builder.hpp"

namespace tovarn::ui {

// A backdrop over the whole window, and on it a card exactly `width` wide whose first child is
// the title; returns the card.
WidgetId dialog_heading(Builder& b, WidgetId parent, std::string_view title, float width);

// A line in the muted text colour.
WidgetId hint_text(Builder& b, WidgetId parent, std::string_view text);

// A row for the buttons at the end of a dialog.
WidgetId spacer(Builder& b, WidgetId parent);

// The button that confirms, in the accent colours. A disabled one keeps its label and reacts to
// neither clicks nor keys.
WidgetId dialog_button(Builder& b, WidgetId parent, std::string_view label, bool disabled);

}  // namespace tovarn::ui
