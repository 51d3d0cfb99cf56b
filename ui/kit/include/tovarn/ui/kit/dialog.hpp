#pragma once
// A message dialog over the window, answered by the index of a button or dismissed (Escape).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/kit/password_field.hpp"

namespace tovarn::ui {

struct DialogAnswer {
  enum class Kind : std::uint8_t { Button, Dismissed };
  Kind kind = Kind::Dismissed;
  std::uint32_t index = 0;

  static DialogAnswer button(std::uint32_t i) { return {Kind::Button, i}; }
  static DialogAnswer dismissed() { return {Kind::Dismissed, 0}; }
  friend bool operator==(const DialogAnswer&, const DialogAnswer&) = default;
};

class MessageDialog {
 public:
  // The default button takes the focus when the dialog is first drawn and is drawn in the
  // accent colours.
  MessageDialog(std::string title, std::string text, std::vector<std::string> buttons,
                std::uint32_t default_button);

  // Adds a password field under the text (answers read its text with `password()`).
  MessageDialog& with_password(std::string placeholder = "Master password");

  void view(Builder& b, WidgetId parent);
  // The answers of this frame; nothing when the dialog was not drawn in the last frame.
  std::vector<DialogAnswer> answers(const WindowState& state, std::span<const Event> events);

  [[nodiscard]] bool built(const WindowState& state) const;
  [[nodiscard]] const std::string& title() const { return title_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::vector<std::string>& buttons() const { return buttons_; }
  [[nodiscard]] WidgetId overlay() const { return overlay_; }
  [[nodiscard]] const std::vector<WidgetId>& button_ids() const { return button_ids_; }
  [[nodiscard]] PasswordField* password() { return password_ ? password_.get() : nullptr; }

 private:
  std::string title_{};
  std::string text_{};
  std::vector<std::string> buttons_{};
  std::uint32_t default_button_{};
  std::unique_ptr<PasswordField> password_{};
  WidgetId overlay_{};
  std::vector<WidgetId> button_ids_{};
  std::uint64_t built_frame_ = 0;
  bool focused_once_ = false;
};

}  // namespace tovarn::ui
