#pragma once
// What the desktop reports to the program: tray, notifications, global shortcuts, clipboard,
// second starts, file dialogs and print jobs. Plain data, no Qt.
//
// Every service, real or fake, hands its events to a `Sink`, on the main thread. A program that
// runs the loop points its services at the loop (`Services::deliver_to(ctx.waker())`): each
// event then arrives in the loop's next turn at the app's `Listener::desktop_event`, and that
// turn ticks, as any waking does.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/error.hpp"

namespace tovarn::ui::desktop {

// ---- tray
struct TrayItemChosen {
  std::string item;  // the menu item's id
};
struct TrayActivated {};  // the icon itself was clicked
struct TrayFailed {       // the icon is gone; setting it again tries anew
  DesktopError error;
};

// ---- notifications
struct NotificationAnswered {
  std::uint64_t id;
  std::optional<std::string> action;  // none: the notification itself was clicked
};
struct NotificationFailed {  // the server did not show it
  std::uint64_t id;
  DesktopError error;
};

// ---- global shortcuts
struct BoundShortcut {
  std::uint32_t id;
  std::optional<std::string> description;  // the keys as the desktop shows them
};
struct ShortcutsBound {
  std::vector<BoundShortcut> shortcuts;
};
struct ShortcutPressed {
  std::uint32_t id;
  std::string activation_token;  // may be empty
};
struct ShortcutFailed {  // one shortcut or the whole list; ShortcutsBound may follow for the rest
  DesktopError error;
};

// ---- clipboard
// One change of the clipboard; read its offers with `Clipboard::read_*`, which fail as stale once
// a newer change replaced it. Any of the three marks means "not the user's own copy to record".
struct ClipboardChange {
  std::uint64_t generation = 0;
  std::vector<std::string> formats{};  // the offered MIME types
  bool own = false;                    // this program made the copy
  bool secret = false;     // another program marked it secret (x-kde-passwordManagerHint)
  bool transient = false;  // another program marked it transient or generated
};
struct ClipboardChanged {
  ClipboardChange change;
};
struct ClipboardNotWatched {  // changes are no longer reported
  ClipboardError error;
};

// ---- single instance
struct SecondStart {
  std::vector<std::string> arguments;
  std::string working_folder;  // empty when the start did not say
  std::string activation_token;
};

// ---- file dialogs
struct FilesChosen {
  std::uint64_t request;
  std::vector<std::string> paths;
};
struct FileDialogCancelled {
  std::uint64_t request;
};
struct FileDialogFailed {
  std::uint64_t request;
  DesktopError error;
};

// ---- printing
enum class PrintOutcome : std::uint8_t {
  Printed,        // the print dialog sent it to the printer
  Cancelled,      // the user closed the print dialog
  ShownInViewer,  // there was no print dialog: the PDF viewer shows it
};
struct PrintFinished {
  std::uint64_t job;
  PrintOutcome outcome;
};
struct PrintFailed {  // PrintRefused or NoPdfViewer
  std::uint64_t job;
  DesktopError error;
};

using Event = std::variant<TrayItemChosen, TrayActivated, TrayFailed, NotificationAnswered,
                           NotificationFailed, ShortcutsBound, ShortcutPressed, ShortcutFailed,
                           ClipboardChanged, ClipboardNotWatched, SecondStart, FilesChosen,
                           FileDialogCancelled, FileDialogFailed, PrintFinished, PrintFailed>;

// Where a service's events go; called on the main thread.
using Sink = std::function<void(Event)>;

// An app that hears desktop events implements this beside `ui::App`.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void desktop_event(Context& ctx, const Event& event) = 0;
};

// Delivers an event into the loop: the next turn hands it to the app's `Listener` (apps that do
// not implement it ignore desktop events). False once the loop has ended.
bool post(const Waker& waker, Event event);
// A sink that posts into the loop of `waker`.
Sink loop_sink(const Waker& waker);

}  // namespace tovarn::ui::desktop
