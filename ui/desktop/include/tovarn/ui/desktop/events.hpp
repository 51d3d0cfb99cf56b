#pragma once
// What the desktop reports to the program: tray, notifications, global shortcuts, clipboard,
// second starts and file dialogs. Plain data, no Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/ui/app.hpp"

namespace tovarn::ui::desktop {

// ---- tray
struct TrayItemChosen {
  std::string item;  // the menu item's id
};
struct TrayActivated {};  // the icon itself was clicked
struct TrayFailed {
  std::string error;
};

// ---- notifications
struct NotificationAnswered {
  std::uint64_t id;
  std::optional<std::string> action;  // none: the notification itself was clicked
};
struct NotificationFailed {
  std::uint64_t id;
  std::string error;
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
struct ShortcutFailed {
  std::string error;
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
struct ClipboardNotWatched {
  std::string error;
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
  std::string error;
};

using Event = std::variant<TrayItemChosen, TrayActivated, TrayFailed, NotificationAnswered,
                           NotificationFailed, ShortcutsBound, ShortcutPressed, ShortcutFailed,
                           ClipboardChanged, ClipboardNotWatched, SecondStart, FilesChosen,
                           FileDialogCancelled, FileDialogFailed>;

// An app that hears desktop events implements this beside `ui::App`.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void desktop_event(Context& ctx, const Event& event) = 0;
};

// Delivers an event into the loop: the next turn hands it to the app's `Listener` (apps that do
// not implement it ignore desktop events). False once the loop has ended.
bool post(const Waker& waker, Event event);

}  // namespace tovarn::ui::desktop
