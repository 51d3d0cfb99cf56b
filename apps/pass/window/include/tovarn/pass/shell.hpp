#pragma once
// What the vault window keeps about its side towards the desktop: the start-up block that
// `window_start` builds before any server's vault (tray actions, device settings, the site-icon
// folder, start at login, the main window's page state kept ready while no window is open) with
// the main window's, the tray's and the notifications' bookkeeping; the copied-secret record; and
// the global-shortcut bookkeeping. Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/autostart.hpp"
#include "tovarn/pass/device.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/shortcuts.hpp"
#include "tovarn/ui/desktop/tray.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::pass {

// The last secret the vault put on the clipboard, and when it is to be cleared. One for the
// whole window, whichever vault copied it; the text wipes itself when the record goes.
struct CopiedSecret {
  base::SecretString text;
  ui::Instant deadline;
};

// ---- tray

// The vault window's own tray items; the hub's items have numbers of their own, which may be the
// same small numbers, so the two groups live apart in the action set and in the desktop's ids.
enum class TrayItemId : std::uint32_t { Open = 0, Lock = 1, Unlock = 2, Quit = 3 };
// Where the hub's item number n sits in the tray's action set.
inline constexpr std::uint32_t kHubTrayBase = 0x10000;

enum class Darkness : std::uint8_t { Undetermined, Light, Dark };

struct HubTrayIcon {
  std::string svg;
  std::uint64_t cache_key = 0;
  friend bool operator==(const HubTrayIcon&, const HubTrayIcon&) = default;
};

struct TrayState {
  ui::ActionSet actions;                  // own items 0-3, the hub's at kHubTrayBase + n
  bool available = false;                 // the desktop shows tray icons
  std::vector<std::uint32_t> hub_before;  // the hub's numbers listed before "Open tovarn pass"
  std::vector<std::uint32_t> hub_after;   // and after it
  std::optional<std::uint32_t> unlock_replacement;  // "Unlock..." hands this hub number over
  std::optional<HubTrayIcon> hub_icon;              // none: the padlocks
  Darkness darkness = Darkness::Undetermined;
  std::optional<ui::desktop::TrayDescription> applied;
  std::optional<bool> keep_running;  // as last told to the loop
};

// ---- notifications

namespace notification {
struct Pairing {
  friend bool operator==(const Pairing&, const Pairing&) = default;
};
struct SaveOffer {
  std::string website;
  std::string username;
  friend bool operator==(const SaveOffer&, const SaveOffer&) = default;
};
struct Locked {
  friend bool operator==(const Locked&, const Locked&) = default;
};
struct KeepsRunning {
  friend bool operator==(const KeepsRunning&, const KeepsRunning&) = default;
};
}  // namespace notification

struct NotificationKind : base::OneOf<notification::Pairing, notification::SaveOffer,
                                      notification::Locked, notification::KeepsRunning> {
  using Pairing = notification::Pairing;
  using SaveOffer = notification::SaveOffer;
  using Locked = notification::Locked;
  using KeepsRunning = notification::KeepsRunning;
  using OneOf::OneOf;
  // Pairing and SaveOffer need the user's answer: when they cannot be shown, the window opens.
  [[nodiscard]] bool needs_answer() const { return is<Pairing>() || is<SaveOffer>(); }
};

struct ShownNotification {
  std::uint64_t id = 0;  // the desktop's
  NotificationKind kind;
};

// ---- the start-up block and the main window

struct WindowShell {
  TrayState tray;
  device::DeviceSettingsFile device;  // pass.device and where it came from
  std::filesystem::path icons;        // the site-icon cache, "pass.icons" beside pass.device
  base::Result<autostart::AutostartPaths, std::string> autostart;  // or why there are none
  // The main window's page state while no window is open: the logic that runs outside a frame
  // of the main window (tray items, notification answers) runs on it.
  ui::WindowState page_state;

  // The main window.
  std::optional<ui::WindowId> window;
  bool shown = false;       // on screen now
  bool shown_once = false;  // at least once in this run
  bool started_in_background = false;
  std::optional<ui::Geometry> geometry;  // as it was when last closed
  ui::RgbaImage window_icon;

  // One-shot requests.
  bool quit = false;
  bool close_main = false;

  // Notifications.
  std::vector<ShownNotification> notifications;
  bool keeps_running_waiting = false;
  bool browser_wants_login = false;

  std::optional<ui::Instant> wake;  // the last wake-up time asked of the loop
};

// Builds the block from the path of pass.device: the tray's four actions, the device settings
// (defaults when the file is missing), the icon folder and the start-at-login paths. Fails only
// when pass.device cannot be read or is not valid.
[[nodiscard]] device::Result<WindowShell> window_start(const std::filesystem::path& device_file);

// ---- global shortcuts

// A global shortcut as the window registers it; the quick-access one has id 1.
struct GlobalShortcut {
  std::string label;
  ui::Chord keys;
  std::uint32_t id = 0;
  friend bool operator==(const GlobalShortcut&, const GlobalShortcut&) = default;
};
inline constexpr std::uint32_t kQuickShortcutId = 1;
inline constexpr std::string_view kQuickShortcutLabel = "Open tovarn pass quick access";
inline constexpr std::string_view kDefaultQuickKeys = "Ctrl+Alt+P";

struct ShortcutBook {
  std::vector<GlobalShortcut> extra;                      // the hub's, registered after ours
  std::optional<std::vector<GlobalShortcut>> registered;  // the list last handed to the desktop
  std::optional<std::string> quick_description;           // how the desktop writes the bound keys
  std::optional<std::string> quick_error;  // why the quick-access shortcut is not bound
  std::optional<ui::desktop::ShortcutSupport> support;  // as the desktop reported it at start
};

}  // namespace tovarn::pass
