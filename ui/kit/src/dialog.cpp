/*
 * Draws a message on a card over a backdrop, with a row of buttons and an optional password field,
 * and turns input into answers. The view has to run every frame, because events are matched
 * against the widget ids it stored last. Answering does not take the dialog down: it stays for as
 * long as its owner goes on building it.
 */
#include "tovarn/ui/kit/dialog.hpp"

#include "panel.hpp"

namespace tovarn::ui {

namespace {

Style backdrop_style() {
  Style s;
  s.background = Paint::of(Role::Backdrop);
  s.padding = Edges::all(16);
  s.align = Align::Center;
  s.justify = Justify::Center;
  return s;
}

}  // namespace

MessageDialog::MessageDialog(std::string title, std::string text, std::vector<std::string> buttons,
                             std::uint32_t default_button)
    : title_(std::move(title)),
      text_(std::move(text)),
      buttons_(std::move(buttons)),
      default_button_(default_button) {}

// Call it before the first view if the field is to get the initial focus; a second call replaces
// the field with a new one.
MessageDialog& MessageDialog::with_password(std::string placeholder) {
  password_ = std::make_unique<PasswordField>(std::move(placeholder));
  return *this;
}

void MessageDialog::view(Builder& b, WidgetId parent) {
  overlay_ = b.overlay(parent, backdrop_style(), true);
  WidgetId body = b.column(overlay_, panel_card(440));
  b.text(body, title_, TextStyle{}.sized(18).bold().wrapped());
  if (!text_.empty()) b.text(body, text_, TextStyle{}.wrapped());
  WidgetId password_input;
  if (password_) password_input = password_->view(b, body, "dialog-password");
  Style buttons;
  buttons.gap = 8;
  buttons.justify = Justify::End;
  buttons.margin.top = 8;
  WidgetId row = b.row(body, buttons);
  // Refilled in the order of `buttons_`, so a position here is the button number an answer
  // carries.
  button_ids_.clear();
  for (std::uint32_t i = 0; i < buttons_.size(); ++i) {
    ButtonLook look = i == default_button_ ? ButtonLook::Primary : ButtonLook::Plain;
    button_ids_.push_back(b.button(row, buttons_[i], {.look = look}));
  }
  // Focus is set on the first view only; doing it every frame would pull it back whenever the user
  // moved on. The password field comes before the default button, and a default index past the
  // last button focuses nothing.
  if (!focused_once_) {
    focused_once_ = true;
    if (password_input.valid())
      b.focus(password_input);
    else if (default_button_ < button_ids_.size())
      b.focus(button_ids_[default_button_]);
  }
  built_frame_ = b.state().frame_number();
}

bool MessageDialog::built(const WindowState& state) const {
  return overlay_.valid() && built_frame_ == state.frame_number() && state.exists(overlay_);
}

// Answers come in event order, and one batch can hold several, since nothing here stops after the
// first.
std::vector<DialogAnswer> MessageDialog::answers(const WindowState& state,
                                                 std::span<const Event> events) {
  std::vector<DialogAnswer> out;
  if (!built(state)) return out;
  for (const Event& e : events) {
    if (e.kind == EventKind::Dismissed && e.widget == overlay_) {
      out.push_back(DialogAnswer::dismissed());
      continue;
    }
    if (e.is_primary_click()) {
      for (std::uint32_t i = 0; i < button_ids_.size(); ++i)
        if (button_ids_[i] == e.widget) out.push_back(DialogAnswer::button(i));
    }
    // Enter in the password field answers with the default button.
    if (password_ && e.widget == password_->input() && e.kind == EventKind::KeyPressed &&
        e.key() == KeyCode::Enter && default_button_ < buttons_.size())
      out.push_back(DialogAnswer::button(default_button_));
  }
  return out;
}

}  // namespace tovarn::ui
