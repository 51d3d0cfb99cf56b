/*
 * Turns clicks on the item list into a selection and draws the pane shown when nothing is open.
 * click_select works out the wanted ids from the modifiers, the anchor and shown_ids, then hands
 * them to set_selection. That keeps two forms apart: a single item goes into opened, two or more
 * go into selection, and the other one is emptied.
 */
#include "tovarn/pass/selection.hpp"

#include <algorithm>
#include <utility>

#include "tovarn/pass/unlocked.hpp"
#include "tovarn/ui/icon.hpp"

namespace tovarn::pass {
namespace {

const ui::Icon& key_icon() {
  static const ui::Icon icon = ui::Icon::svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
      R"(<circle cx="7.5" cy="15.5" r="4.5"/><path d="M10.7 12.3 21 2"/>)"
      R"(<path d="m16 7 3 3"/><path d="m18.5 4.5 2 2"/></svg>)");
  return icon;
}

}  // namespace

namespace widget {

void set_field_text(ui::WindowState& state, ui::WidgetId field, std::string_view text) {
  // The window state keeps the one text the backend shows, moves the caret to its end with no
  // selection and counts the revision up, which marks the field for drawing.
  state.set_text(field, text);
}

}  // namespace widget

void UnlockedView::set_selection(std::vector<proto::ItemId> ids) {
  if (ids.size() >= 2) {
    opened.reset();
    selection = std::move(ids);
    return;
  }
  selection.clear();
  move_to.reset();
  if (ids.empty()) {
    opened.reset();
    return;
  }
  // Choosing the item that is already open leaves its password shown or hidden as it was; another
  // item starts hidden.
  if (opened != ids.front()) {
    opened = ids.front();
    password_shown = false;
  }
}

void UnlockedView::click_select(const proto::ItemId& id, ui::Modifiers mods) {
  // While an editor exists, clicks change neither the selection nor the anchor.
  if (editor) return;
  auto shown = [&](const proto::ItemId& x) { return std::ranges::find(shown_ids, x); };
  if (ui::has(mods, ui::Modifiers::Shift) && anchor) {
    auto from = shown(*anchor);
    auto to = shown(id);
    if (from != shown_ids.end() && to != shown_ids.end()) {
      // With a, b, c, d shown, anchor d and a click on b, the swap makes the range b to d. The
      // anchor stays, so the next Shift click measures from d again. If either end is not shown,
      // the click falls through to the cases below.
      if (from > to) std::swap(from, to);
      set_selection(std::vector<proto::ItemId>(from, to + 1));
      return;
    }
  }
  if (mods == ui::Modifiers::Ctrl) {
    std::vector<proto::ItemId> next = selection;
    // The open item counts as selected: with a open, a Ctrl click on b selects both, and a second
    // one on b leaves a alone, which opens it again.
    if (next.empty() && opened) next.push_back(*opened);
    if (auto it = std::ranges::find(next, id); it != next.end())
      next.erase(it);
    else
      next.push_back(id);
    anchor = id;
    set_selection(std::move(next));
    return;
  }
  anchor = id;
  set_selection({id});
}

ui::WidgetId empty_selection_help(ui::Builder& b, ui::WidgetId parent) {
  ui::Style style = ui::Style{}.spacing(8).align_items(ui::Align::Center).grow_by(1);
  style.justify = ui::Justify::Center;
  ui::WidgetId pane = b.column(parent, style);
  b.icon(pane, key_icon(), 56, ui::Paint::of(ui::Role::Muted));
  b.text(pane, "No login open", ui::TextStyle{}.sized(18).bold());
  b.text(pane, "Pick one on the left, or press New login (Ctrl+N).",
         ui::TextStyle{}.role(ui::Role::Muted));
  return pane;
}

}  // namespace tovarn::pass
