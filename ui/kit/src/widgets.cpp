/*
 * Builds the small shared pieces of the kit: banners, icon buttons, cards, status lines, tabs and
 * list rows. The builders set up a style, add widgets under the given parent and return the one
 * the caller goes on with, holding no state between calls. Where a caller passes a Style, some
 * fields are overwritten and others only filled in when still zero or none, so check which before
 * relying on a value.
 */
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui {

// ---- banner and friends

Role banner_role(BannerKind kind) {
  switch (kind) {
    case BannerKind::Info:
      return Role::Info;
    case BannerKind::Success:
      return Role::Success;
    case BannerKind::Warning:
      return Role::Warning;
    case BannerKind::Error:
      return Role::Error;
  }
  // Reached only by a value that no case names, which is then shown as Info.
  return Role::Info;
}

const Icon& banner_icon(BannerKind kind) {
  switch (kind) {
    case BannerKind::Info:
      return icons::info();
    case BannerKind::Success:
      return icons::success();
    case BannerKind::Warning:
      return icons::warning();
    case BannerKind::Error:
      return icons::error();
  }
  return icons::info();
}

// Returns the text column and not the outer row, so what the caller adds next lands below the
// text, beside the icon.
WidgetId banner(Builder& b, WidgetId parent, BannerKind kind, const Icon& icon,
                std::string_view text) {
  const Role role = banner_role(kind);
  Style outer;
  outer.padding = Edges::all(12);
  outer.gap = 10;
  outer.radius = 6;
  outer.background = Paint::of(role, 0.12f);
  outer.border = Paint::of(role, 0.35f);
  outer.border_width = 1;
  outer.align = Align::Start;
  WidgetId row = b.row(parent, outer);
  // Keyed by the icon, so two banners with different icons never share the icon's widget.
  b.key(Key("banner-icon", icon.id()));
  b.icon(row, icon, 20, Paint::of(role));
  WidgetId column = b.column(row, Style{}.grow_by(1).spacing(8));
  b.text(column, text, TextStyle{}.role(role).wrapped());
  return column;
}

// Gap, shrink and alignment in the caller's style are overwritten, the rest is kept. Icon and
// label take the tint even when options disable the button.
WidgetId icon_button(Builder& b, WidgetId parent, const Icon& icon, std::string_view label,
                     Color tint, Style style, const ButtonOptions& options) {
  style.gap = 6;
  style.shrink = 0;
  style.align = Align::Center;
  WidgetId button = b.button(parent, "", options, style);
  b.icon(button, icon, 18, Paint::of(tint));
  TextStyle ts;
  ts.color = Paint::of(tint);
  b.text(button, label, ts);
  return button;
}

WidgetId square_icon_button(Builder& b, WidgetId parent, const Icon& icon, std::string_view tooltip,
                            float size, const ButtonOptions& options) {
  // The tooltip is set before the button because it goes to the next widget built.
  b.tooltip(tooltip);
  Style style;
  // An icon of size 18 thus takes 28 each way with its padding.
  style.padding = Edges::all(5);
  style.shrink = 0;
  style.align = Align::Center;
  style.justify = Justify::Center;
  WidgetId button = b.button(parent, "", options, style);
  b.icon(button, icon, size, Paint::of(options.enabled ? Role::Text : Role::Muted));
  return button;
}

// Zero or none means "use the default" here, so a caller cannot ask for square corners, no padding
// or no gap: a radius of 0 becomes 8.
WidgetId card(Builder& b, WidgetId parent, Style style) {
  if (style.background.is_none()) style.background = Paint::of(Role::Card);
  // The width is set only along with the default border; a caller that brings its own border must
  // bring its width too.
  if (style.border.is_none()) {
    style.border = Paint::of(Role::Border);
    style.border_width = 1;
  }
  if (style.radius == 0) style.radius = 8;
  if (style.padding.zero()) style.padding = Edges::all(16);
  if (style.gap == 0) style.gap = 10;
  return b.column(parent, style);
}

WidgetId status_bar(Builder& b, WidgetId parent) {
  Style s;
  s.padding = Edges::xy(12, 6);
  s.gap = 16;
  s.align = Align::Center;
  s.background = Paint::of(Role::Card);
  s.border = Paint::of(Role::Border);
  s.border_width = 1;
  return b.row(parent, s);
}

WidgetId status_item(Builder& b, WidgetId parent, std::string_view text, Role tone,
                     const Icon& icon, std::string_view tooltip) {
  // An empty tooltip or icon is left out, so the item may be just its text.
  if (!tooltip.empty()) b.tooltip(tooltip);
  WidgetId item = b.row(parent, Style{}.spacing(6).align_items(Align::Center));
  if (!icon.empty()) b.icon(item, icon, 14, Paint::of(tone));
  b.text(item, text, TextStyle{}.role(tone).sized(12));
  return item;
}

WidgetId tab_row(Builder& b, WidgetId parent) {
  Style s;
  s.padding = Edges{12, 12, 8, 0};
  s.gap = 4;
  return b.row(parent, s);
}

WidgetId tab(Builder& b, WidgetId parent, std::string_view label, bool chosen) {
  return b.button(parent, label, {.look = ButtonLook::Tab, .chosen = chosen});
}

// Returns an empty row button for the caller to fill. Padding and gap of zero get defaults, while
// the alignment is always centred.
WidgetId list_row(Builder& b, WidgetId parent, bool selected, Style style, bool draggable) {
  if (style.padding.zero()) style.padding = Edges::xy(10, 6);
  if (style.gap == 0) style.gap = 8;
  style.align = Align::Center;
  return b.button(
      parent, "",
      {.look = ButtonLook::Row, .chosen = selected, .focusable = false, .draggable = draggable},
      style);
}

}  // namespace tovarn::ui
