#pragma once
// A frame's input: one ordered list of events, each naming the widget it concerns.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovarn/ui/error.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

// A dot of a graph canvas, named by the program's 16-byte id for the item it stands for.
using GraphNodeId = std::array<std::uint8_t, 16>;

// Keyboard keys, one byte. Letters and digits are their upper-case ASCII codes.
enum class KeyCode : std::uint8_t {
  None = 0,
  Enter = 1,
  Escape = 2,
  Tab = 3,
  Backspace = 4,
  Delete = 5,
  Space = 6,
  Up = 7,
  Down = 8,
  Left = 9,
  Right = 10,
  Home = 11,
  End = 12,
  PageUp = 13,
  PageDown = 14,
  Insert = 15,
  Menu = 16,  // the context-menu key
  Comma = ',',
  Minus = '-',
  Period = '.',
  Slash = '/',
  Digit0 = '0',
  Digit9 = '9',
  A = 'A',
  Z = 'Z',
  F1 = 0x81,
  F12 = 0x8c,
  Other = 0xff,
};

// A letter or digit key: key_of('T').
constexpr KeyCode key_of(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return static_cast<KeyCode>(static_cast<std::uint8_t>(c));
}

enum class Modifiers : std::uint8_t { None = 0, Ctrl = 1, Shift = 2, Alt = 4, Super = 8 };
constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Modifiers set, Modifiers m) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(m)) ==
             static_cast<std::uint8_t>(m) &&
         m != Modifiers::None;
}

// A key with its modifiers: "Ctrl+Shift+P".
struct Chord {
  KeyCode key = KeyCode::None;
  Modifiers mods = Modifiers::None;

  [[nodiscard]] bool empty() const { return key == KeyCode::None; }
  friend bool operator==(const Chord&, const Chord&) = default;
};

// Reads "Ctrl+Alt+P", "Shift+Enter", "F5" (case of the names does not matter); the error says
// what could not be read.
Result<Chord> parse_chord(std::string_view text);
std::string to_string(Chord chord);

enum class EventKind : std::uint8_t {
  Click,              // detail: the mouse button (0 primary, 1 secondary, 2 middle); modifiers
  KeyPressed,         // detail: the KeyCode; modifiers; widget: the focused widget (or the root)
  Toggled,            // detail: the new on/off value, 0 or 1
  TextChanged,        // the user changed a field's text; the text is read from the window state
  Submitted,          // Enter in a one-line field, Ctrl+Enter in a multi-line one
  Focus,              // detail: 1 the widget took the keyboard focus, 0 it lost it
  ContextRequest,     // a secondary click or the menu key: x, y in window coordinates; the
                      // innermost widget under the pointer, so readers walk up its parents
  Chosen,             // number: the chosen entry (index of a dropdown or segmented control, id of
                      // a menu entry)
  Dismissed,          // a dialog or menu closed without an answer (Escape, a click outside)
  Dropped,            // other: the dragged widget, widget: the drop target
  ActionInvoked,      // action_set and number: an action of an action set (its shortcut)
  ValueChanged,       // value: a slider's or number field's new value
  KeysBound,          // detail: the KeyCode; modifiers; widget: the widget they were bound for
  WindowFocus,        // detail: 1 the window became the active one, 0 it stopped being it; widget:
                      // the root
  LinkActivated,      // a link in a Markdown editor or preview; its destination is read from the
                      // window state (`activated_link`)
  TaskToggled,        // number: the task box's source offset in a Markdown preview; the source
                      // with the box flipped is the preview's text in the window state
  CompletionChanged,  // a Markdown editor's completion opened, moved or closed (detail 1 open,
                      // 0 closed); its query and range are read from the window state
  // A graph canvas's reports, each naming a dot in `node`:
  GraphActivated,   // a double click on a dot, or Enter on the focused dot
  GraphHovered,     // detail: 1 the pointer came onto the dot, 0 it left it
  GraphFocusMoved,  // the dot that now has the canvas's keyboard focus
  GraphDragEnded,   // the user let go of a dragged dot
};

struct Event {
  EventKind kind = EventKind::Click;
  std::uint8_t detail = 0;
  WidgetId widget{};
  Modifiers mods = Modifiers::None;
  float x = 0, y = 0;
  std::uint32_t number = 0;
  std::uint32_t action_set = 0;
  double value = 0;
  WidgetId other{};
  GraphNodeId node{};

  [[nodiscard]] KeyCode key() const { return static_cast<KeyCode>(detail); }
  [[nodiscard]] Chord chord() const { return {key(), mods}; }
  [[nodiscard]] bool is_key(KeyCode k, Modifiers m = Modifiers::None) const {
    return kind == EventKind::KeyPressed && key() == k && mods == m;
  }
  [[nodiscard]] bool is_primary_click() const { return kind == EventKind::Click && detail == 0; }
};

// Ctrl+A: "select all" on a list.
inline bool is_select_all(const Event& e) {
  return e.is_key(KeyCode::A, Modifiers::Ctrl);
}

}  // namespace tovarn::ui
