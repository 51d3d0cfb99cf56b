#pragma once
// The vault window's side towards the desktop: the main window, the tray icon and its menu,
// notifications and their answers, the global shortcuts, whether the program keeps running with
// no window, and the wake-ups it needs while the window is closed. `sync_desktop` brings all of
// them in line with the state after every change; the rest are the hooks' entry points.
//
// The parts below the state's functions build the desktop's descriptions from plain inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/device.hpp"
#include "tovarn/pass/shell.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/desktop/notifications.hpp"
#include "tovarn/ui/desktop/tray.hpp"

namespace tovarn::pass::background {

inline constexpr std::string_view kAppId = "dev.tovarn.Pass";

// ---- notification texts

struct PairingQuestion {
  std::string browser;  // the name the browser gave
  std::string code;     // "123 456"
};
struct OfferQuestion {
  std::string website;
  std::optional<std::string> existing_title;  // the login whose password it would change
};

// The notification of one kind, worded for a server with or without action buttons; none for a
// Pairing without a question or a SaveOffer without an offer.
[[nodiscard]] std::optional<ui::desktop::Notification> notification_text(
    const NotificationKind& kind, bool have_actions, const std::optional<PairingQuestion>& pairing,
    const std::optional<OfferQuestion>& offer);

// ---- the tray

// The desktop's id of a tray item: own items and the hub's apart.
[[nodiscard]] std::string tray_entry_id(TrayItemId item);
[[nodiscard]] std::string hub_entry_id(std::uint32_t hub_item);
struct ChosenItem {
  bool hub = false;
  std::uint32_t number = 0;
  friend bool operator==(const ChosenItem&, const ChosenItem&) = default;
};
[[nodiscard]] std::optional<ChosenItem> parse_entry_id(std::string_view id);

// Icon, tint, tooltip and the menu in its order. `question`: an answer waits.
[[nodiscard]] ui::desktop::TrayDescription tray_description(const TrayState& tray,
                                                            bool any_unlocked, bool question);

// ---- global shortcuts

struct ShortcutList {
  std::vector<GlobalShortcut> list;
  std::optional<std::string> quick_error;  // the quick-access keys did not parse
};
// The quick-access entry (while the device setting is on and its keys parse), then the hub's.
[[nodiscard]] ShortcutList shortcut_list(const device::DeviceSettings& settings,
                                         const std::vector<GlobalShortcut>& extra);
[[nodiscard]] std::vector<ui::desktop::Shortcut> to_desktop(
    const std::vector<GlobalShortcut>& list);

// ---- the clipboard

// Empties the clipboard when it holds exactly `copied`, byte for byte; anything else stays. The
// text read is wiped. Gives the error's text on failure.
[[nodiscard]] std::optional<std::string> clear_if_unchanged(ui::desktop::Clipboard& board,
                                                            const base::SecretString& copied);

}  // namespace tovarn::pass::background
