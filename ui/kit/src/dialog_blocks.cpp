#include "tovarn/ui/kit/dialog_blocks.hpp"

#include "panel.hpp"

namespace tovarn::ui {

WidgetId dialog_heading(Builder& b, WidgetId parent, std::string_view title, float width) {
  Style backdrop;
  backdrop.width = Dim::full();
  backdrop.height = Dim::full();
  // In a column without a growing child the room goes to spacers: the backdrop must claim it.
  backdrop.grow = 1;
  backdrop.padding = Edges::all(16);
  backdrop.background = Paint::of(Role::Backdrop);
  backdrop.align = Align::Center;
  backdrop.justify = Justify::Center;
  WidgetId back = b.column(parent, backdrop);
  Style card = panel_card(width);
  card.radius = b.theme().radius;
  // The card keeps its width whatever its content: what does not fit is the content's concern.
  card.min_width = card.max_width = card.width;
  card.shrink = 0;
  WidgetId id = b.column(back, card);
  b.text(id, title, TextStyle{}.sized(18).bold());
  return id;
}

WidgetId hint_text(Builder& b, WidgetId parent, std::string_view text) {
  return b.text(parent, text, TextStyle{}.role(Role::Muted));
}

WidgetId spacer(Builder& b, WidgetId parent) {
  Style row = Style{}.spacing(8);
  row.margin.top = 8;
  return b.row(parent, row);
}

WidgetId dialog_button(Builder& b, WidgetId parent, std::string_view label, bool disabled) {
  Style style = Style{}.fill(Paint::of(Role::Accent)).outline(Paint::of(Role::Accent), 1);
  return b.button(parent, label, {.look = ButtonLook::Primary, .enabled = !disabled}, style);
}

}  // namespace tovarn::ui
