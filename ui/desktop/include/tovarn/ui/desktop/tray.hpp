#pragma once
// The tray icon: our own StatusNotifierItem with its menu.
//
// The program describes the whole icon at once, every time its state may have changed; the
// service sends the desktop only what differs from the description before (an unchanged one
// costs nothing), so calling `set` from every tick is fine.
//
//   if (tray.available())
//     if (auto r = tray.set({.icon_svg = svg, .tint = theme.accent, .tooltip = "tovarn: locked",
//                            .menu = {TrayItem{"open", "Open"}, TraySeparator{},
//                                     TrayItem{"quit", "Quit"}}});
//         !r)
//       log(base::error_chain(r.error()));
//
// Events: TrayItemChosen{item id} when the user chooses an enabled item, TrayActivated when the
// icon itself is clicked, TrayFailed when the desktop later refuses the icon (it is gone then).
// A test uses fakes::FakeTray (tovarn/ui/desktop/fakes/tray.hpp).

#include <string>
#include <variant>
#include <vector>

#include "tovarn/ui/desktop/error.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::ui::desktop {

struct TrayItem {
  std::string id{};  // what TrayItemChosen names
  std::string label{};
  bool enabled = true;
  friend bool operator==(const TrayItem&, const TrayItem&) = default;
};
struct TraySeparator {
  friend bool operator==(const TraySeparator&, const TraySeparator&) = default;
};
using TrayEntry = std::variant<TrayItem, TraySeparator>;

struct TrayDescription {
  std::string icon_svg{};  // an SVG document, drawn in `tint`
  Color tint{};
  std::string tooltip{};
  std::vector<TrayEntry> menu{};
  friend bool operator==(const TrayDescription&, const TrayDescription&) = default;
};

// Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // Whether the desktop shows tray icons at all (a StatusNotifierWatcher with a host).
  [[nodiscard]] virtual bool available() = 0;
  // Shows the icon as described. Fails with NoBus, TrayIcon (the SVG does not draw) or
  // TrayNotExported; a refusal that comes later arrives as TrayFailed.
  virtual Result<void> set(const TrayDescription& tray) = 0;
  // Takes the icon away; setting it again shows it anew.
  virtual void remove() = 0;
};

}  // namespace tovarn::ui::desktop
