#pragma once
// The raised card that dialogs and the command palette draw their content on.

#include "tovarn/ui/style.hpp"

namespace tovarn::ui {

inline Style panel_card(float width) {
  Style s;
  s.width = Dim::px(width);
  s.padding = Edges::all(20);
  s.gap = 10;
  s.radius = 8;
  s.background = Paint::of(Role::Surface);
  s.border = Paint::of(Role::Border);
  s.border_width = 1;
  s.shadow = Shadow{Paint::of(Role::Backdrop), 0, 8, 24};
  return s;
}

}  // namespace tovarn::ui
