#pragma once
// The unlocked vault's overlay screen (`pass_settings_view` draws whichever is open) and the
// settings page with its own actions. Window thread.
//
// The page reads everything but its shown section and its three choices from the window state on
// every frame, so changes made elsewhere (a sync, the tray, the desktop) show at once. A check
// box bound to a device setting writes pass.device at once; a failed write puts every device
// setting back, so the box shows the old state on the next frame.

#include <optional>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"

namespace tovarn::pass {

// Builds the open overlay screen over the window's pages; gives the built screen's id, or none
// when the vault is locked or no screen is open. The window's Lock keys are bound to the screen's
// parent, which becomes the view's modal focus.
std::optional<ui::WidgetId> pass_settings_view(PassApp& app, ui::Builder& b);

namespace settings {
void settings_action(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                     const SettingsAction& action);
}  // namespace settings

}  // namespace tovarn::pass
