#pragma once
// The dialog "Fill logins in Brave": one click sets up the browser side, then six steps walk the
// user through what only they can do in Brave. Rebuilt from the window's state on every frame;
// whether the browser side is in place is read from disk each time (two small files), so the
// button and its status follow a set-up at once and notice a moved hub. Window thread; the
// set-up itself is a handful of small file writes, run on that thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tovarn/pass/install.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"

namespace tovarn::pass {

// What the window keeps until the hub hands over where the browser side goes.
inline constexpr std::string_view kBrowserSetupUnavailable =
    "Setting up Brave is not available here.";

// Where the browser side goes, or why it cannot be set up here (`install::locate`'s error).
using BrowserAvailability = std::expected<install::BrowserInstall, std::string>;

namespace setup_result {
struct Failed {
  std::string text;
};
struct Done {
  install::InstallReport report;
};
}  // namespace setup_result

// The last set-up since the dialog opened: none, failed or done.
using BrowserSetupResult = std::variant<std::monostate, setup_result::Failed, setup_result::Done>;

struct BrowserSetupDialog {
  BrowserSetupResult result;
};

// The dialog's buttons, and the settings page's button that opens it.
struct SetupRequest {
  enum class Kind : std::uint8_t { Open, SetUp, Copy, Close };
  Kind kind = Kind::Open;
  std::string text;  // what Copy puts on the clipboard
  friend bool operator==(const SetupRequest&, const SetupRequest&) = default;
};

// A short notice for the window to show after a copy.
struct SetupNotice {
  bool error = false;
  std::string text;
  friend bool operator==(const SetupNotice&, const SetupNotice&) = default;
};

// Binds a button of the dialog to its request, as the window's action map does.
using BindSetup = std::function<void(ui::WidgetId, SetupRequest)>;

// Builds the dialog for this frame under `parent`; returns its card.
ui::WidgetId browser_setup_view(ui::Builder& b, ui::WidgetId parent,
                                const BrowserSetupDialog& dialog,
                                const BrowserAvailability& browser, const BindSetup& bind);

// Carries out a request: Open makes `dialog` a fresh one, Close drops it; SetUp and Copy act only
// while it is open. A copy goes to `clipboard` (or reports why there is none) and answers with
// the notice to show.
std::optional<SetupNotice> browser_setup_action(
    std::optional<BrowserSetupDialog>& dialog, const SetupRequest& request,
    const BrowserAvailability& browser,
    const ui::desktop::ClipboardResult<ui::desktop::Clipboard*>& clipboard);

}  // namespace tovarn::pass
