#pragma once
// Composite widgets that every window draws the same way.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovarn/ui/builder.hpp"

namespace tovarn::ui {

enum class BannerKind : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };
Role banner_role(BannerKind kind);
const Icon& banner_icon(BannerKind kind);

// A coloured strip with an icon and a text; returns the column that holds the text, so callers
// can add more below it.
WidgetId banner(Builder& b, WidgetId parent, BannerKind kind, const Icon& icon,
                std::string_view text);

// A button of an icon and a label in one tint colour; `style` is the caller's, completed here.
WidgetId icon_button(Builder& b, WidgetId parent, const Icon& icon, std::string_view label,
                     Color tint, Style style = {}, const ButtonOptions& options = {});

// A square button holding only an icon, explained by its tooltip.
WidgetId square_icon_button(Builder& b, WidgetId parent, const Icon& icon, std::string_view tooltip,
                            float size = 18,
                            const ButtonOptions& options = {.look = ButtonLook::Flat});

// A column on the card colour with a border and rounded corners.
WidgetId card(Builder& b, WidgetId parent, Style style = {});

// The row along a window's bottom, and one item in it.
WidgetId status_bar(Builder& b, WidgetId parent);
WidgetId status_item(Builder& b, WidgetId parent, std::string_view text, Role tone = Role::Muted,
                     const Icon& icon = {}, std::string_view tooltip = {});

// A row of tabs; each tab is a button in the accent colours while chosen.
WidgetId tab_row(Builder& b, WidgetId parent);
WidgetId tab(Builder& b, WidgetId parent, std::string_view label, bool chosen);

// A row of a selectable list, in the selection colour while selected. Clicks on it report their
// modifier keys; `ListSelection` turns them into a selection. A draggable row may be dropped on
// a drop target (`Builder::drop_target`).
WidgetId list_row(Builder& b, WidgetId parent, bool selected, Style style = {},
                  bool draggable = false);

// Selection over a list of shown ids with Ctrl and Shift clicks: a plain click selects one id,
// Ctrl adds or removes one, Shift selects the range from the anchor; except with Shift, the
// clicked id becomes the anchor.
template <class T>
struct ListSelection {
  std::vector<T> selected{};
  std::optional<T> anchor{};

  void click(const T& id, Modifiers mods, std::span<const T> shown) {
    if (has(mods, Modifiers::Shift) && anchor) {
      auto a = std::find(shown.begin(), shown.end(), *anchor);
      auto c = std::find(shown.begin(), shown.end(), id);
      if (a != shown.end() && c != shown.end()) {
        if (a > c) std::swap(a, c);
        selected.assign(a, c + 1);
        return;
      }
    }
    if (has(mods, Modifiers::Ctrl)) {
      auto it = std::find(selected.begin(), selected.end(), id);
      if (it != selected.end())
        selected.erase(it);
      else
        selected.push_back(id);
    } else {
      selected.assign(1, id);
    }
    anchor = id;
  }
  void select_all(std::span<const T> shown) { selected.assign(shown.begin(), shown.end()); }
  void clear() {
    selected.clear();
    anchor.reset();
  }
  [[nodiscard]] bool contains(const T& id) const {
    return std::find(selected.begin(), selected.end(), id) != selected.end();
  }
};

}  // namespace tovarn::ui
