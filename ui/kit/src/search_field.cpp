/*
 * Draws a search box with an optional result count and clear button, and reports the text when it
 * has changed. view() and events() share a text revision, so each change is reported once and text
 * set by the program is not reported at all.
 */
#include "tovarn/ui/kit/search_field.hpp"

#include <string>

#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui {

WidgetId SearchField::view(Builder& b, WidgetId parent, bool focus) {
  b.key("search");
  Style row_style = Style{}.spacing(6).align_items(Align::Center);
  if (width_ == 0) row_style.grow = 1;
  WidgetId row = b.row(parent, row_style);
  FieldOptions field;
  field.placeholder = placeholder_;
  field.width = width_;
  field.focus = focus;
  // Text is handed over only for a fresh field; later frames leave it unset so that what was typed
  // stays.
  if (fresh_) field.text = std::string_view{};
  b.key("field");
  WidgetId input = b.text_field(row, field, width_ == 0 ? Style{}.grow_by(1) : Style{});
  if (fresh_ || input != input_) seen_revision_ = b.state().text_revision(input);
  fresh_ = false;
  input_ = input;
  // Both ids are dropped first, so a click cannot match a button from an earlier frame once the
  // search has ended.
  clear_ = {};
  count_text_ = {};
  if (searching_) {
    count_text_ = b.text(row, std::to_string(count_), TextStyle{}.role(Role::Muted));
    clear_ = square_icon_button(b, row, icons::close(), "Clear the search", 14,
                                {.look = ButtonLook::Flat, .focusable = false});
  }
  built_frame_ = b.state().frame_number();
  return input_;
}

bool SearchField::built(const WindowState& state) const {
  return input_.valid() && built_frame_ == state.frame_number() && state.exists(input_);
}

std::optional<std::string> SearchField::events(WindowState& state, std::span<const Event> events) {
  if (!built(state)) return std::nullopt;
  for (const Event& e : events)
    if (clear_.valid() && e.widget == clear_ && e.kind == EventKind::Click)
      state.clear_text(input_);
  // Read after the clear button is handled, so a click on it is reported in the same call, as an
  // empty string. No value means that nothing changed.
  std::uint64_t revision = state.text_revision(input_);
  if (seen_revision_ == revision) return std::nullopt;
  seen_revision_ = revision;
  return std::string(state.text(input_));
}

void SearchField::set_text(WindowState& state, std::string_view text) {
  if (!state.exists(input_)) return;
  // The window state moves the caret to the end and counts the revision up, which marks the
  // field for drawing.
  state.set_text(input_, text);
  // Taking over the new revision keeps events() from reporting this text as typed.
  seen_revision_ = state.text_revision(input_);
}

}  // namespace tovarn::ui
