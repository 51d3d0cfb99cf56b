/*
 * Makes the note list's three line icons, each on the first call of its function, and hands out
 * references to the same objects from then on, so drawing many chips does not call line_icon
 * again; as static locals they outlive the widgets that draw them.
 */
#include "list_icons.hpp"

#include "tovarn/notes_app/command_set.hpp"

namespace tovarn::notes_app::list_icons {

const ui::Icon& people() {
  static const ui::Icon icon =
      line_icon(R"(<circle cx="9" cy="8" r="3"/><path d="M3 20c0-3.5 2.7-6 6-6s6 2.5 6 6"/>)"
                R"(<circle cx="17" cy="9" r="2.5"/><path d="M16 14c2.8 0 5 2 5 5"/>)");
  return icon;
}

const ui::Icon& folder() {
  static const ui::Icon icon =
      line_icon(R"(<path d="M3 6.5a1.5 1.5 0 0 1 1.5-1.5h4.6l2 2.5h8.4a1.5 1.5 0 0 1 1.5 1.5v9)"
                R"(a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z"/>)");
  return icon;
}

const ui::Icon& tray() {
  static const ui::Icon icon =
      line_icon(R"(<path d="M3 13l2.6-7.4A1.5 1.5 0 0 1 7 4.5h10a1.5 1.5 0 0 1 1.4 1.1L21 13v5.5)"
                R"(a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/>)"
                R"(<path d="M3 13h5l1.5 2.5h5L16 13h5"/>)");
  return icon;
}

}  // namespace tovarn::notes_app::list_icons
