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
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/notifications.hpp"
#include "tovarn/ui/desktop/tray.hpp"

namespace tovarn::pass {
struct PassApp;
}

namespace tovarn::pass::background {

inline constexpr std::string_view kAppId = "dev.tovarn.Pass";

// ---- the state's side

// The main window: 960 × 640, or where it was when last closed.
void open_window(PassApp& app, ui::Context& ctx);
// To the front with the event's activation token; opens it when it is not open.
void raise_window(PassApp& app, ui::Context& ctx, std::string_view token = {});
// A tray item was chosen: the hub's number when the hub must act on it.
[[nodiscard]] std::optional<std::uint32_t> tray_item(PassApp& app, ui::Context& ctx,
                                                     std::string_view item);
// The main window closed: what it showed starts afresh next time.
void reset_window_state(PassApp& app);
// The notification of a kind as the state asks it now, or none.
[[nodiscard]] std::optional<ui::desktop::Notification> notification_text(
    const PassApp& app, const NotificationKind& kind, bool have_actions);
void show_notification(PassApp& app, ui::Context& ctx, const NotificationKind& kind);
void set_tray_icon(PassApp& app, HubTrayIcon icon);
// The hub's items, listed before and after "Open tovarn pass"; ids are the hub's own numbers.
void add_tray_items(PassApp& app, const std::vector<std::pair<std::uint32_t, std::string>>& before,
                    const std::vector<std::pair<std::uint32_t, std::string>>& after);
void set_tray_label(PassApp& app, std::uint32_t hub_item, std::string label);
void set_unlock_replacement(PassApp& app, std::optional<std::uint32_t> hub_item);
void set_darkness(PassApp& app, Darkness darkness);
void no_tray(PassApp& app, ui::Context& ctx, const ui::desktop::DesktopError& error);
void notification_failed(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const ui::desktop::DesktopError& error);
void notification_action(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const std::optional<std::string>& action);
void shortcuts_bound(PassApp& app, ui::Context& ctx,
                     const std::vector<ui::desktop::BoundShortcut>& bound);
// At start: whether the desktop shows tray icons and how it binds shortcuts.
void started(PassApp& app, ui::Context& ctx, bool window_asked_for);
// Saves that the user was told the program stays in the tray; the error's text on failure.
[[nodiscard]] std::optional<std::string> tell_about_tray(PassApp& app, ui::Context& ctx);
// Brings the windows, the shortcuts, the tray, keeping running, the notifications and the
// wake-up in line with the state.
void sync_desktop(PassApp& app, ui::Context& ctx);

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

namespace tovarn::pass {
struct ServerVault;
struct SaveOffer;

namespace tray {
// The first unlocked vault (index order) holding an offer of exactly that website and user name,
// and the offer; none and none.
[[nodiscard]] std::pair<const ServerVault*, const SaveOffer*> find_pending_offer(
    const std::vector<const ServerVault*>& vaults, std::string_view website,
    std::string_view username);
}  // namespace tray

namespace servers {
// Locks that vault, without a notice, when it is unlocked; then the windows and the desktop.
void lock_server(PassApp& app, ui::Context& ctx, std::uint64_t index);
}  // namespace servers
}  // namespace tovarn::pass
