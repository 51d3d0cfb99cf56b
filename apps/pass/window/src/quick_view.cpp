/*
 * Draws the quick access window and translates its input into steps. draw stores the widget ids,
 * the row targets and the status it showed in QuickAccess; steps later matches events against
 * those ids, so it depends on the latest frame having been drawn from the same state. steps
 * carries out nothing itself: it returns the work as a list, and the caller applies it.
 */
#include <fmt/format.h>

#include <algorithm>

#include "tovarn/pass/padlock.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass::quick {
namespace {

using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;

TextStyle small() {
  TextStyle s;
  s.size = 12;
  return s;
}

TextStyle bold() {
  TextStyle s;
  s.weight = 700;
  return s;
}

void unlocked(QuickAccess& state, const std::vector<QuickRow>& rows, ui::Builder& b,
              ui::WidgetId column, bool focus) {
  b.key("quick-search");
  state.search = b.text_field(
      column, {.placeholder = "Find a login: title, website, username or #tag", .focus = focus});
  // The list may have shrunk since the selection was made, so the index is pulled back to the last
  // row; the empty case is handled apart because size() - 1 would wrap around.
  state.selected = rows.empty() ? 0 : std::min(state.selected, rows.size() - 1);
  // Scrolls so that up to four rows stay above the selection: with 10 selected, drawing starts at
  // 6, and with 3 selected it starts at 0. kShownRows must be at least 5, or the selected row
  // would fall outside the range.
  std::size_t first = state.selected >= 4 ? state.selected - 4 : 0;
  std::size_t end = std::min(rows.size(), first + kShownRows);
  for (std::size_t i = first; i < end; ++i) {
    // Keys count positions on screen, not in the list: when scrolled to 6, row 6 gets key 0.
    b.key(ui::Key("quick-row", i - first));
    ui::WidgetId row = ui::list_row(b, column, i == state.selected, Style{}.pad(6));
    ui::WidgetId lines = b.column(row, Style{}.spacing(2));
    b.text(lines, rows[i].title.view(), bold());
    b.text(lines, rows[i].label.view(), small());
    // Ties the row's widget to its login, so that steps can turn a click into a CopyRow without
    // the row list.
    state.rows.push_back({row, rows[i].vault, rows[i].login});
  }
  if (rows.empty()) b.text(column, "No login matches.");
  if (rows.size() > kShownRows)
    b.text(column, fmt::format("{} more; type to narrow them down.", rows.size() - kShownRows),
           small());
  if (state.message) b.text(column, *state.message);
  b.text(column, "Enter: password   Shift+Enter: username   Ctrl+T: 2FA code   Esc: close",
         small());
}

}  // namespace

void draw(QuickAccess& state, const QuickStatus& status, const std::vector<QuickRow>& rows,
          ui::Builder& b) {
  // Kept so that the next call to keys can tell whether the status has changed since this frame.
  state.status = status;
  // Targets from the last frame are dropped first; otherwise a click could be matched to a row or
  // button that this frame does not show.
  state.rows.clear();
  state.open_button = {};
  if (state.window_keys) b.install(state.window_keys);
  ui::WidgetId column = b.column(b.root(), Style{}.pad(16).spacing(10));
  ui::WidgetId head = b.row(column, Style{}.spacing(8));
  b.icon(head, padlock_icon(status.is<QuickStatus::Unlocked>()), 18, Paint::of(Role::Text));
  b.text(head, "tovarn pass", bold());
  // A focus request is used up by one frame, so later redraws do not pull the focus back.
  const bool focus = std::exchange(state.focus, false);
  if (status.is<QuickStatus::Unlocked>()) {
    unlocked(state, rows, b, column, focus);
  } else if (const auto* locked = status.get_if<QuickStatus::Locked>()) {
    b.text(column, "Unlock to find a login.");
    const bool built = state.password.built(b.state());
    ui::WidgetId field =
        state.password.view(b, column, "quick-password",
                            {.width = QuickAccess::kPasswordWidth, .enabled = !locked->busy});
    if (focus && built) b.focus(field);
    if (locked->busy) b.text(column, "Unlocking...");
    if (locked->notice) b.text(column, *locked->notice);
  } else {
    b.text(column, "There is no vault on this device yet.");
    state.open_button = b.button(column, "Open tovarn pass");
  }
}

// These names complete the "This login has no ..." message. The return after the switch covers a
// value outside the enum.
std::string_view copy_kind_name(CopyField kind) {
  switch (kind) {
    case CopyField::Username:
      return "username";
    case CopyField::Password:
      return "password";
    case CopyField::Code:
      return "2FA key";
  }
  return {};
}

std::vector<Step> steps(QuickAccess& state, const ui::WindowState& window,
                        std::span<const ui::Event> events) {
  std::vector<Step> out;
  // The password field exists only on the locked screen, so its events are read only once it has
  // been built in this window.
  const bool password_built = state.password.built(window);
  std::vector<ui::PasswordEvent> password =
      password_built ? state.password.events(window, events) : std::vector<ui::PasswordEvent>{};
  // Unlock goes ahead of the other steps wherever the submit stood in the batch, and several
  // submits give a single step. The steps after it follow event order.
  if (std::ranges::find(password, ui::PasswordEvent::Submitted) != password.end())
    out.push_back(step::Unlock{});
  for (const ui::Event& e : events) {
    using ui::EventKind;
    using ui::KeyCode;
    using ui::Modifiers;
    if (e.is_primary_click()) {
      auto row = std::ranges::find_if(state.rows, [&](const QuickRowTarget& r) {
        return r.widget == e.widget || window.parent(e.widget) == r.widget;
      });
      // A row click copies that row's password, whichever row is selected. The button's id is
      // empty on screens without the button, so it is checked against the empty id to keep a click
      // that carries no widget from matching.
      if (row != state.rows.end())
        out.push_back(step::CopyRow{row->vault, row->login});
      else if (e.widget == state.open_button && state.open_button != ui::WidgetId{})
        out.push_back(step::OpenMain{});
    } else if (e.is_key(KeyCode::Up)) {
      out.push_back(step::Move{-1});
    } else if (e.is_key(KeyCode::Down)) {
      out.push_back(step::Move{1});
    } else if (e.is_key(KeyCode::Escape)) {
      // Escape and the arrow keys work whatever widget has the event, while Enter counts only in
      // the search field.
      out.push_back(step::Close{});
    } else if (e.kind == EventKind::KeyPressed && e.key() == KeyCode::Enter &&
               e.widget == state.search && state.search != ui::WidgetId{}) {
      // The modifiers must match exactly: Enter with Ctrl, or with Ctrl and Shift, adds no step.
      if (e.mods == Modifiers::None) out.push_back(step::CopySelected{CopyField::Password});
      if (e.mods == Modifiers::Shift) out.push_back(step::CopySelected{CopyField::Username});
    } else if (e.kind == EventKind::ActionInvoked && state.window_keys &&
               e.action_set == state.window_keys->set_id() && e.number == kCodeKey) {
      out.push_back(step::CopySelected{CopyField::Code});
    } else if (e.kind == EventKind::TextChanged && e.widget == state.search &&
               state.search != ui::WidgetId{}) {
      // The event only signals the change; the full text is read from the window, so the step
      // replaces the whole query.
      out.push_back(step::Search{std::string(window.text(e.widget))});
    }
  }
  return out;
}

}  // namespace tovarn::pass::quick
