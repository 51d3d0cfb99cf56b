#pragma once
// All the desktop services in memory, for tests: a `Services` that a program's code takes in
// place of the real ones, with no display, no bus and no Qt (tovarn::ui_desktop_fakes).
//
// The program's side is the `Services` interface; the test's side is each fake's own (see their
// headers): what the program did (`calls()`, `shown()`, `on_screen()`, `registered()`, ...),
// failures to inject, and what the user and the other programs do. Events reach the program as
// the real ones do: through the loop (`deliver_to(waker)`, which the app's start hook calls) to
// the app's Listener, or to a plain sink.
//
//   fakes::FakeDesktop desktop;
//   Pass app(desktop);                     // the program's code holds a Services&
//   ... run the app in the headless loop; its start hook calls desktop.deliver_to(ctx.waker()) ...
//   ... click "Copy password" in the window ...
//   EXPECT_EQ(std::get<fakes::FakeClipboard::WroteSecret>(desktop.board().calls().back()).text,
//             "hunter2");
//   EXPECT_EQ(desktop.notifications().on_screen().size(), 1u);
//   EXPECT_TRUE(desktop.shortcuts().press(1));    // the app hears ShortcutPressed next turn
//
// Without a loop, give a sink that keeps the events:
//   std::vector<Event> events;
//   fakes::FakeDesktop desktop([&](Event e) { events.push_back(std::move(e)); });

#include <memory>

#include "tovarn/ui/desktop/fakes/clipboard.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/fakes/file_dialogs.hpp"
#include "tovarn/ui/desktop/fakes/notifications.hpp"
#include "tovarn/ui/desktop/fakes/opener.hpp"
#include "tovarn/ui/desktop/fakes/printer.hpp"
#include "tovarn/ui/desktop/fakes/shortcuts.hpp"
#include "tovarn/ui/desktop/fakes/tray.hpp"
#include "tovarn/ui/desktop/services.hpp"

namespace tovarn::ui::desktop::fakes {

class FakeDesktop final : public Services {
 public:
  // Events are dropped until `deliver_to` names where they go.
  FakeDesktop();
  explicit FakeDesktop(Sink sink);
  explicit FakeDesktop(const Waker& waker);

  using Services::deliver_to;
  void deliver_to(Sink sink) override { *target_ = std::move(sink); }

  FakeTray& tray() override { return tray_; }
  FakeNotifications& notifications() override { return notifications_; }
  FakeShortcuts& shortcuts() override { return shortcuts_; }
  // The program's handle: the fake clipboard, unless `clipboard_fails` says there is none.
  ClipboardResult<Clipboard*> clipboard() override;
  FakeFileDialogs& file_dialogs() override { return file_dialogs_; }
  FakeOpener& opener() override { return opener_; }
  FakePrinter& printer() override { return printer_; }

  // The test's handle on the clipboard, whatever `clipboard_fails` says.
  FakeClipboard& board() { return board_; }
  Failure<ClipboardError> clipboard_fails;  // NoDisplay, NoClipboard

 private:
  std::shared_ptr<Sink> target_;
  FakeTray tray_;
  FakeNotifications notifications_;
  FakeShortcuts shortcuts_;
  FakeClipboard board_;
  FakeFileDialogs file_dialogs_;
  FakeOpener opener_;
  FakePrinter printer_;
};

}  // namespace tovarn::ui::desktop::fakes
