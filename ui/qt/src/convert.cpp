/*
 * Translates key presses from Qt into the toolkit's key codes and modifier flags, and turns a
 * toolkit chord back into a Qt key sequence. Named keys go through one table that is read in both
 * directions, while digits, letters and F1 to F12 are mapped by their offset within a contiguous
 * range. The functions keep no state, so they can be called in any order.
 */
#include "convert.hpp"

namespace tovarn::ui::qt {

Modifiers from_qt_mods(Qt::KeyboardModifiers m) {
  Modifiers out = Modifiers::None;
  if (m & Qt::ControlModifier) out = out | Modifiers::Ctrl;
  if (m & Qt::ShiftModifier) out = out | Modifiers::Shift;
  if (m & Qt::AltModifier) out = out | Modifiers::Alt;
  if (m & Qt::MetaModifier) out = out | Modifiers::Super;
  return out;
}

namespace {
struct Pair {
  int qt;
  KeyCode key;
};
// Order matters for to_qt, which takes the first row with a matching KeyCode: Enter becomes
// Key_Return rather than Key_Enter, and Tab becomes Key_Tab rather than Key_Backtab.
constexpr Pair kPairs[] = {
    {Qt::Key_Return, KeyCode::Enter},  {Qt::Key_Enter, KeyCode::Enter},
    {Qt::Key_Escape, KeyCode::Escape}, {Qt::Key_Tab, KeyCode::Tab},
    {Qt::Key_Backtab, KeyCode::Tab},   {Qt::Key_Backspace, KeyCode::Backspace},
    {Qt::Key_Delete, KeyCode::Delete}, {Qt::Key_Space, KeyCode::Space},
    {Qt::Key_Up, KeyCode::Up},         {Qt::Key_Down, KeyCode::Down},
    {Qt::Key_Left, KeyCode::Left},     {Qt::Key_Right, KeyCode::Right},
    {Qt::Key_Home, KeyCode::Home},     {Qt::Key_End, KeyCode::End},
    {Qt::Key_PageUp, KeyCode::PageUp}, {Qt::Key_PageDown, KeyCode::PageDown},
    {Qt::Key_Insert, KeyCode::Insert}, {Qt::Key_Menu, KeyCode::Menu},
    {Qt::Key_Comma, KeyCode::Comma},   {Qt::Key_Minus, KeyCode::Minus},
    {Qt::Key_Period, KeyCode::Period}, {Qt::Key_Slash, KeyCode::Slash},
};
}  // namespace

KeyCode from_qt_key(int key) {
  for (const auto& p : kPairs)
    if (p.qt == key) return p.key;
  // Offset arithmetic needs both enums to keep their ranges contiguous: Key_7 is Key_0 + 7, which
  // gives '0' + 7, the code '7'.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<KeyCode>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<KeyCode>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
    return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_unknown:
      return KeyCode::None;
    default:
      return KeyCode::Other;
  }
}

QKeySequence to_qt(Chord chord) {
  // Zero stands for "not found yet", so each later range test is skipped once a key is known.
  int key = 0;
  for (const auto& p : kPairs)
    if (p.key == chord.key) {
      key = p.qt;
      break;
    }
  auto v = static_cast<int>(chord.key);
  if (!key && v >= '0' && v <= '9') key = Qt::Key_0 + (v - '0');
  if (!key && v >= 'A' && v <= 'Z') key = Qt::Key_A + (v - 'A');
  if (!key && v >= static_cast<int>(KeyCode::F1) && v <= static_cast<int>(KeyCode::F12))
    key = Qt::Key_F1 + (v - static_cast<int>(KeyCode::F1));
  // A key outside the table and the ranges yields an empty sequence, whatever modifiers the chord
  // has.
  if (!key) return {};
  Qt::KeyboardModifiers m;
  if (has(chord.mods, Modifiers::Ctrl)) m |= Qt::ControlModifier;
  if (has(chord.mods, Modifiers::Shift)) m |= Qt::ShiftModifier;
  if (has(chord.mods, Modifiers::Alt)) m |= Qt::AltModifier;
  if (has(chord.mods, Modifiers::Super)) m |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(key)));
}

}  // namespace tovarn::ui::qt
