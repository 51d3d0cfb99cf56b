/*
 * Draws a secret text field with a button that shows or hides its content, and turns raw input
 * into password events. view() must run in a frame before events() will accept input for it. Both
 * share the last seen text revision, which decides whether a change is new. The text itself stays
 * in the window state until take() hands it out.
 */
#include "tovarn/ui/kit/password_field.hpp"

#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui {

PasswordField::PasswordField(std::string placeholder) : placeholder_(std::move(placeholder)) {}

WidgetId PasswordField::view(Builder& b, WidgetId parent, const Key& key,
                             const PasswordFieldOptions& o) {
  // The key goes on the outermost widget, so the pair follows it wherever it is built.
  b.key(key);
  WidgetId row = b.row(parent, Style{}.spacing(4).align_items(Align::Center));
  FieldOptions field;
  field.placeholder = placeholder_;
  field.secret = true;
  // Showing the password only lifts the mask; the field stays marked as secret.
  field.masked = !shown_;
  field.enabled = o.enabled;
  field.width = o.width;
  field.focus = o.focus;
  // A fixed width turns growing off; otherwise the field fills the row.
  WidgetId input = b.text_field(row, field, Style{}.grow_by(o.width > 0 ? 0 : 1));
  // A new field has not changed yet.
  if (input != input_ || !seen_revision_) seen_revision_ = b.state().text_revision(input);
  input_ = input;
  toggle_ =
      square_icon_button(b, row, shown_ ? icons::eye_off() : icons::eye(),
                         shown_ ? "Hide the password" : "Show the password", 18,
                         {.look = ButtonLook::Flat, .enabled = o.enabled, .focusable = false});
  built_frame_ = b.state().frame_number();
  return input_;
}

bool PasswordField::built(const WindowState& state) const {
  return input_.valid() && built_frame_ == state.frame_number() && state.exists(input_);
}

std::vector<PasswordEvent> PasswordField::events(const WindowState& state,
                                                 std::span<const Event> events) {
  std::vector<PasswordEvent> out;
  if (!built(state)) return out;
  for (const Event& e : events) {
    if (e.widget == toggle_ && e.kind == EventKind::Click) {
      shown_ = !shown_;
      out.push_back(shown_ ? PasswordEvent::Shown : PasswordEvent::Hidden);
    } else if (e.widget == input_ && e.kind == EventKind::TextChanged) {
      std::uint64_t rev = state.text_revision(input_);
      // Two TextChanged events in one batch both see the final revision. If 4 was seen and the
      // state is at 6, the first reports Changed and stores 6, and the second is dropped.
      if (seen_revision_ != rev) {
        seen_revision_ = rev;
        out.push_back(PasswordEvent::Changed);
      }
    } else if (e.widget == input_ && e.kind == EventKind::KeyPressed && e.key() == KeyCode::Enter) {
      out.push_back(PasswordEvent::Submitted);
    }
  }
  // Catches a change of text that had no TextChanged event in this batch.
  std::uint64_t rev = state.text_revision(input_);
  if (seen_revision_ != rev) {
    seen_revision_ = rev;
    out.push_back(PasswordEvent::Changed);
  }
  return out;
}

// Needs only that the field exists, not that it was built in this frame. Without a field the
// result is an empty secret.
base::SecretString PasswordField::take(WindowState& state) {
  if (!state.exists(input_)) return {};
  return state.take_secret(input_);
}

void PasswordField::clear(WindowState& state) {
  if (state.exists(input_)) state.clear_text(input_);
}

}  // namespace tovarn::ui
