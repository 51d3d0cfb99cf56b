#pragma once
// Keys and modifiers between Qt and the toolkit.

#include <QKeySequence>
#include <Qt>

#include "tovarn/ui/event.hpp"

namespace tovarn::ui::qt {

Modifiers from_qt_mods(Qt::KeyboardModifiers m);
// KeyCode::None for keys the toolkit does not report (modifier keys alone).
KeyCode from_qt_key(int key);
QKeySequence to_qt(Chord chord);

}  // namespace tovarn::ui::qt
