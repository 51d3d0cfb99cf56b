#pragma once
// The hub's start hook, once, when the loop has started: the vault window's start (its vault
// workers, the browser socket's thread, tray and shortcuts), every Server page's connection
// worker, the clipboard handed to everyone who copies, the clipboard watch, the clip-sync and
// sent-notes workers, and last the window the start mode asks for (none in the background).
//
// The desktop services must have been handed to the vault window before (`app::set_desktop`).

#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"

namespace tovarn::hub::host {

void start_hook(HubApp& hub, ui::Context& ctx);

}  // namespace tovarn::hub::host
