#pragma once
// The real desktop services: the tray as our own StatusNotifierItem, notifications over
// org.freedesktop.Notifications, global shortcuts through the GlobalShortcuts portal or X11 key
// grabs, the clipboard through QClipboard (another program's offers read with limits), and file
// dialogs through the FileChooser portal or Qt's own dialog.
//
// Each service reaches the bus or Qt only when it is first used, and must be used on the main
// thread once the Qt application exists (in a program: from the loop's start hook on). Until
// `deliver_to` names a sink or the loop, their events are dropped.
//
//   auto desktop = ui::desktop::real_services();      // in main, before the loop
//   Pass app(*desktop);                              // its start hook: deliver_to(ctx.waker())
//   ui::desktop::run({.qt = {.app_name = "tovarn-pass", .app_id = "dev.tovarn.Pass"}}, app);

#include <memory>

#include "tovarn/ui/desktop/services.hpp"

namespace tovarn::ui::desktop {

std::unique_ptr<Services> real_services();
// The same, with the events going to `sink` or into the loop of `waker` from the start.
std::unique_ptr<Services> real_services(Sink sink);
std::unique_ptr<Services> real_services(const Waker& waker);

}  // namespace tovarn::ui::desktop
