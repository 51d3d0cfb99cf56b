/*
 * Draws the search field and reports what the user typed, by comparing the window's text revision
 * with the last one seen. view must have run in the current frame before events reports anything.
 * Text set through set_text is marked as seen, so events does not hand it back to the caller.
 */
#include "tovarn/pass/search.hpp"

#include <fmt/format.h>

#include "tovarn/pass/selection.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {

ui::WidgetId SearchField::view(ui::Builder& b, ui::WidgetId parent, bool focus) {
  b.key("search");
  ui::WidgetId row = b.row(parent, ui::Style{}.spacing(6).align_items(ui::Align::Center));
  ui::FieldOptions field;
  field.placeholder = kPlaceholder;
  field.width = kWidth;
  field.focus = focus;
  if (fresh_) field.text = std::string_view{};
  b.key("field");
  ui::WidgetId input = b.text_field(row, field);
  // A first or replaced field starts from its present revision, so the text it begins with does
  // not count as typing.
  if (fresh_ || input != input_) seen_revision_ = b.state().text_revision(input);
  fresh_ = false;
  input_ = input;
  clear_ = {};
  if (searching_) {
    b.text(row, fmt::format("{}", count_), ui::TextStyle{}.role(ui::Role::Muted));
    clear_ = ui::square_icon_button(b, row, ui::icons::close(), "Clear the search", 14,
                                    {.look = ui::ButtonLook::Flat, .focusable = false});
  }
  built_frame_ = b.state().frame_number();
  return input_;
}

bool SearchField::built(const ui::WindowState& state) const {
  // Ids from an earlier frame do not count, even if the widget still exists.
  return input_.valid() && built_frame_ == state.frame_number() && state.exists(input_);
}

std::optional<std::string> SearchField::events(ui::WindowState& state,
                                               std::span<const ui::Event> events) {
  if (!built(state)) return std::nullopt;
  for (const ui::Event& e : events)
    if (clear_.valid() && e.widget == clear_ && e.kind == ui::EventKind::Click)
      state.clear_text(input_);
  // Read after the clear button is handled, so a change made by clearing is reported in this same
  // call. Several edits in one batch give one result, the latest text.
  std::uint64_t revision = state.text_revision(input_);
  if (seen_revision_ == revision) return std::nullopt;
  seen_revision_ = revision;
  return std::string(state.text(input_));
}

void SearchField::set_text(ui::WindowState& state, std::string_view text) {
  if (!state.exists(input_)) return;
  widget::set_field_text(state, input_, text);
  seen_revision_ = state.text_revision(input_);
}

}  // namespace tovarn::pass
