#pragma once
// The line icons of the note list: 24 × 24, no fill, black stroke of width 2, round caps and joins.

#include "tovarn/ui/icon.hpp"

namespace tovarn::notes_app::list_icons {

const ui::Icon& people();
const ui::Icon& folder();
const ui::Icon& tray();

}  // namespace tovarn::notes_app::list_icons
