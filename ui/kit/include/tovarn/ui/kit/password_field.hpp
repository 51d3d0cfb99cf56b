#pragma once
// A master-password input with a show/hide button. The typed text lives only in the window's
// zeroing buffer for the field; the owner takes it out when the field is submitted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

enum class PasswordEvent : std::uint8_t { Hidden = 0, Shown = 1, Changed = 2, Submitted = 3 };

struct PasswordFieldOptions {
  float width = 0;
  bool enabled = true;
  bool focus = false;
};

class PasswordField {
 public:
  explicit PasswordField(std::string placeholder = "Master password");

  // Builds the input (keyed `key`, so its text survives frames) and the show/hide button in a
  // row under `parent`; returns the input's id.
  WidgetId view(Builder& b, WidgetId parent, const Key& key,
                const PasswordFieldOptions& options = {});

  // What happened to the field in this frame. Nothing when the view did not build it in the last
  // frame, even for events naming its old widgets.
  std::vector<PasswordEvent> events(const WindowState& state, std::span<const Event> events);

  // Takes the typed password out and empties the field.
  base::SecretString take(WindowState& state);
  void clear(WindowState& state);

  [[nodiscard]] bool built(const WindowState& state) const;
  [[nodiscard]] bool shown() const { return shown_; }
  [[nodiscard]] WidgetId input() const { return input_; }
  [[nodiscard]] WidgetId toggle() const { return toggle_; }
  [[nodiscard]] const std::string& placeholder() const { return placeholder_; }

 private:
  std::string placeholder_{};
  WidgetId input_{};
  WidgetId toggle_{};
  std::uint64_t built_frame_ = 0;
  bool shown_ = false;
  std::optional<std::uint64_t> seen_revision_{};
};

}  // namespace tovarn::ui
