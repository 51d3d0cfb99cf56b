#pragma once
// Global shortcuts: keys that reach the program while another program has the focus.
//
// The program registers its whole list at once; a new list replaces the one before. Where the
// desktop offers the GlobalShortcuts portal the desktop binds them (and may ask the user); on
// X11 without it the keys are grabbed directly.
//
//   shortcuts.set({{1, "Open quick access", "Ctrl+Alt+P"}, {100, "Quick note", "Ctrl+Alt+N"}});
//
// Events, all later: ShortcutsBound with the shortcuts that took (and how the desktop writes
// their keys), ShortcutFailed for a shortcut or a list that did not (InvalidKeys, KeysTaken,
// ShortcutsNotConfirmed, ...; the rest may still be bound), ShortcutPressed{id, activation token}.
// A test uses fakes::FakeShortcuts.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/ui/desktop/error.hpp"

namespace tovarn::ui::desktop {

struct Shortcut {
  std::uint32_t id{};   // what ShortcutsBound and ShortcutPressed name
  std::string label{};  // the desktop shows it when it asks the user
  std::string keys{};   // modifiers and one key, e.g. "Ctrl+Alt+P"
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

struct ShortcutsUnknown {
  friend bool operator==(const ShortcutsUnknown&, const ShortcutsUnknown&) = default;
};
struct ShortcutsDirect {  // key grabs on X11
  friend bool operator==(const ShortcutsDirect&, const ShortcutsDirect&) = default;
};
struct ShortcutsPortal {  // the desktop portal binds them
  friend bool operator==(const ShortcutsPortal&, const ShortcutsPortal&) = default;
};
struct ShortcutsUnavailable {
  DesktopError reason;
  friend bool operator==(const ShortcutsUnavailable&, const ShortcutsUnavailable&) = default;
};
using ShortcutSupport =
    std::variant<ShortcutsUnknown, ShortcutsDirect, ShortcutsPortal, ShortcutsUnavailable>;

// Main thread only.
class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  [[nodiscard]] virtual ShortcutSupport support() = 0;
  // Replaces every shortcut registered before; ShortcutsBound or ShortcutFailed follows (when
  // shortcuts are unavailable, ShortcutFailed with the reason).
  virtual void set(const std::vector<Shortcut>& shortcuts) = 0;
};

}  // namespace tovarn::ui::desktop
