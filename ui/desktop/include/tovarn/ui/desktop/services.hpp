#pragma once
// One of each desktop service, for one program: what a program holds and passes to its windows.
//
// The real ones, on Qt and the session bus, come from `real_services()`
// (tovarn/ui/desktop/real.hpp, target tovarn::ui_desktop_qt); a test's come from
// `fakes::FakeDesktop` (tovarn/ui/desktop/fakes/desktop.hpp, target tovarn::ui_desktop_fakes),
// which links no Qt. A program's code sees only this interface, so the same code runs on either:
//
//   class Pass final : public ui::App, public ui::desktop::Listener {
//    public:
//     explicit Pass(ui::desktop::Services& desktop) : desktop_(desktop) {}
//     void start(ui::Context& ctx) override { desktop_.deliver_to(ctx.waker()); }
//     void desktop_event(ui::Context& ctx, const ui::desktop::Event& e) override { ... }
//     ...
//     ui::desktop::Services& desktop_;
//   };
//   // main:  auto desktop = ui::desktop::real_services();  Pass app(*desktop);  run(..., app);
//   // tests: ui::desktop::fakes::FakeDesktop desktop;      Pass app(desktop);   (headless loop)
//
// Main thread only. Nothing reaches the desktop before a service is first used, so creating the
// bundle before the loop runs is fine.

#include <memory>

#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/desktop/error.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/file_dialogs.hpp"
#include "tovarn/ui/desktop/notifications.hpp"
#include "tovarn/ui/desktop/opener.hpp"
#include "tovarn/ui/desktop/printing.hpp"
#include "tovarn/ui/desktop/shortcuts.hpp"
#include "tovarn/ui/desktop/tray.hpp"

namespace tovarn::ui::desktop {

class Services {
 public:
  virtual ~Services() = default;

  // Where every service's events go from now on: `sink`, or the loop of `waker` (the next turn
  // hands each event to the app's Listener). Until then events are dropped.
  virtual void deliver_to(Sink sink) = 0;
  void deliver_to(const Waker& waker) { deliver_to(loop_sink(waker)); }

  virtual Tray& tray() = 0;
  virtual Notifications& notifications() = 0;
  virtual Shortcuts& shortcuts() = 0;
  // The handle, or why there is none (NoDisplay, NoClipboard).
  virtual ClipboardResult<Clipboard*> clipboard() = 0;
  virtual FileDialogs& file_dialogs() = 0;
  virtual Opener& opener() = 0;
  virtual Printer& printer() = 0;
};

}  // namespace tovarn::ui::desktop
