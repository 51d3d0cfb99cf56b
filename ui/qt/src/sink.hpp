#pragma once
// What a widget reports: the user's input on it, and nothing else. The surface keeps the input
// in the window state and asks the loop for a frame; widgets know no more of it than this.

#include <cstdint>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui::qt {

class InputSink {
 public:
  virtual ~InputSink() = default;
  // At x, y in window coordinates (0, 0 where it does not matter).
  virtual void click(WidgetId id, std::uint8_t button, Modifiers mods, float x, float y) = 0;
  virtual void text(WidgetId id, std::string_view text, Caret caret) = 0;
  virtual void secret_text(WidgetId id, base::SecretString text, Caret caret) = 0;
  // Only the caret or selection moved: kept, but no frame for it.
  virtual void caret(WidgetId id, Caret caret) = 0;
  virtual void toggle(WidgetId id, bool on) = 0;
  virtual void choose(WidgetId id, std::uint32_t entry) = 0;
  virtual void list_open(WidgetId id, bool open) = 0;
  virtual void value(WidgetId id, double value) = 0;
  virtual void dismiss(WidgetId id) = 0;
  // A link activated in a Markdown view, with its destination.
  virtual void link(WidgetId id, std::string_view destination) = 0;
  // A task box clicked in a Markdown preview: its source offset.
  virtual void task(WidgetId id, std::uint32_t offset) = 0;
};

}  // namespace tovarn::ui::qt
