#pragma once
// The failures of the desktop services, as values.
//
// `DesktopError` covers the tray, notifications, global shortcuts, file dialogs, opening and
// printing; the clipboard
// has its own `ClipboardError`, because its callers act on its kind (a stale copy is skipped, one
// beyond the limit is reported as too large). Each case has a fixed text (`to_string`); what the
// desktop, the bus or Qt said comes as its cause, so `base::error_chain(e)` reads
// "the desktop refused the shortcuts: <the portal's message>".
//
//   if (auto r = services.tray().set(tray); !r) log(base::error_chain(r.error()));
//   if (e.is<DesktopError::KeysTaken>()) ...              // one case
//   if (kind(e) == ClipboardError::Kind::Stale) ...       // a clipboard kind

#include <cstdint>
#include <optional>
#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"

namespace tovarn::ui::desktop {

namespace desktop_error {
// ---- any service on the session bus
struct NoBus {  // "no session bus"
  TOVARN_EQ(NoBus);
};
// ---- tray
struct TrayIcon {  // "the tray icon could not be drawn"
  std::string detail;
  TOVARN_EQ(TrayIcon);
};
struct TrayNotExported {  // "the tray item could not be put on the session bus"
  std::string detail;     // the bus's reason, when it gave one
  TOVARN_EQ(TrayNotExported);
};
struct TrayRefused {  // "the desktop did not take the tray icon" (later, as TrayFailed)
  std::string detail;
  TOVARN_EQ(TrayRefused);
};
// ---- notifications
struct NoNotificationServer {  // "no notification server"
  std::string detail;
  TOVARN_EQ(NoNotificationServer);
};
struct NotificationRefused {  // "the notification server did not show it" (as NotificationFailed)
  std::string detail;
  TOVARN_EQ(NotificationRefused);
};
struct NotWithdrawn {  // "the notification could not be taken back"
  std::string detail;
  TOVARN_EQ(NotWithdrawn);
};
// ---- global shortcuts, all reported later as ShortcutFailed; `keys` as the program gave them
struct InvalidKeys {  // "the keys Ctrl+Alt+Nonsense are not valid"
  std::string keys;
  TOVARN_EQ(InvalidKeys);
};
struct NoSuchKey {  // "the keys … are not valid: no such key on this desktop"
  std::string keys;
  TOVARN_EQ(NoSuchKey);
};
struct NoModifier {  // "the keys … are not valid: a global shortcut needs a modifier"
  std::string keys;
  TOVARN_EQ(NoModifier);
};
struct KeysNotOnKeyboard {  // "the keys … are not on this keyboard"
  std::string keys;
  TOVARN_EQ(KeysNotOnKeyboard);
};
struct KeysTaken {  // "the keys … are taken by another program"
  std::string keys;
  TOVARN_EQ(KeysTaken);
};
struct ShortcutsNotConfirmed {  // "the user did not confirm the shortcuts"
  TOVARN_EQ(ShortcutsNotConfirmed);
};
struct ShortcutsRefused {  // "the desktop refused the shortcuts"
  std::string detail;      // the portal's message, when the call itself failed
  TOVARN_EQ(ShortcutsRefused);
};
struct NoShortcutSession {  // "the desktop opened no shortcut session"
  TOVARN_EQ(NoShortcutSession);
};
struct NoGlobalShortcuts {  // "this desktop offers no global shortcuts to programs"
  TOVARN_EQ(NoGlobalShortcuts);
};
// ---- file dialogs, reported as FileDialogFailed
struct DialogFailed {  // "the file dialog failed"
  std::string detail;
  TOVARN_EQ(DialogFailed);
};
// ---- opening an address
struct OpenFailed {    // "the address could not be opened"
  std::string detail;  // the portal's or xdg-open's reason
  TOVARN_EQ(OpenFailed);
};
// ---- printing
struct PrintNotWritten {  // "the PDF for printing could not be written" (at once)
  std::string detail;     // the system's reason
  TOVARN_EQ(PrintNotWritten);
};
struct PrintRefused {  // "the desktop does not allow printing" (as PrintFailed)
  std::string detail;
  TOVARN_EQ(PrintRefused);
};
struct NoPdfViewer {   // "no PDF viewer opened it" (as PrintFailed)
  std::string detail;  // why neither the portal nor xdg-open did
  TOVARN_EQ(NoPdfViewer);
};
}  // namespace desktop_error

struct DesktopError
    : base::ErrorVariant<
          desktop_error::NoBus, desktop_error::TrayIcon, desktop_error::TrayNotExported,
          desktop_error::TrayRefused, desktop_error::NoNotificationServer,
          desktop_error::NotificationRefused, desktop_error::NotWithdrawn,
          desktop_error::InvalidKeys, desktop_error::NoSuchKey, desktop_error::NoModifier,
          desktop_error::KeysNotOnKeyboard, desktop_error::KeysTaken,
          desktop_error::ShortcutsNotConfirmed, desktop_error::ShortcutsRefused,
          desktop_error::NoShortcutSession, desktop_error::NoGlobalShortcuts,
          desktop_error::DialogFailed, desktop_error::OpenFailed, desktop_error::PrintNotWritten,
          desktop_error::PrintRefused, desktop_error::NoPdfViewer> {
  using NoBus = desktop_error::NoBus;
  using TrayIcon = desktop_error::TrayIcon;
  using TrayNotExported = desktop_error::TrayNotExported;
  using TrayRefused = desktop_error::TrayRefused;
  using NoNotificationServer = desktop_error::NoNotificationServer;
  using NotificationRefused = desktop_error::NotificationRefused;
  using NotWithdrawn = desktop_error::NotWithdrawn;
  using InvalidKeys = desktop_error::InvalidKeys;
  using NoSuchKey = desktop_error::NoSuchKey;
  using NoModifier = desktop_error::NoModifier;
  using KeysNotOnKeyboard = desktop_error::KeysNotOnKeyboard;
  using KeysTaken = desktop_error::KeysTaken;
  using ShortcutsNotConfirmed = desktop_error::ShortcutsNotConfirmed;
  using ShortcutsRefused = desktop_error::ShortcutsRefused;
  using NoShortcutSession = desktop_error::NoShortcutSession;
  using NoGlobalShortcuts = desktop_error::NoGlobalShortcuts;
  using DialogFailed = desktop_error::DialogFailed;
  using OpenFailed = desktop_error::OpenFailed;
  using PrintNotWritten = desktop_error::PrintNotWritten;
  using PrintRefused = desktop_error::PrintRefused;
  using NoPdfViewer = desktop_error::NoPdfViewer;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const DesktopError& e);
// What the bus, the portal or Qt said, when they said something.
std::optional<base::Cause> cause(const DesktopError& e);

template <class T>
using Result = base::Result<T, DesktopError>;

namespace clipboard_error {
// ---- the handle (Services::clipboard)
struct NoDisplay {  // "the program has no display"
  TOVARN_EQ(NoDisplay);
};
struct NoClipboard {  // "the desktop has no clipboard"
  TOVARN_EQ(NoClipboard);
};
// ---- unsupported: the desktop cannot do it
struct Unsupported {  // "the clipboard does not offer that"
  TOVARN_EQ(Unsupported);
};
struct NotReported {  // "this desktop does not report copies to other programs" (watch)
  TOVARN_EQ(NotReported);
};
// ---- stale: a newer copy replaced the change a read names
struct Stale {  // "a newer copy replaced it"
  TOVARN_EQ(Stale);
};
// ---- too large: beyond the watch's limits
struct TooLarge {  // "6.0 MiB offered, at most 1.0 MiB"
  std::uint64_t offered;
  std::uint64_t limit;
  TOVARN_EQ(TooLarge);
};
struct TooLargeInPieces {  // "more than 1.0 MiB offered" (the size shows only while reading)
  std::uint64_t limit;
  TOVARN_EQ(TooLargeInPieces);
};
struct PictureTooLarge {  // "a picture of 9000 by 9000 pixels, at most 67108864 pixels"
  std::uint32_t width;
  std::uint32_t height;
  std::uint64_t limit;
  TOVARN_EQ(PictureTooLarge);
};
// ---- failed
struct EmptyPicture {  // "the picture is empty"
  TOVARN_EQ(EmptyPicture);
};
struct NotOwner {  // "another program holds the clipboard" (a copy did not take)
  TOVARN_EQ(NotOwner);
};
struct UnreadablePicture {  // "the picture could not be read"
  std::string detail;       // the image reader's reason
  TOVARN_EQ(UnreadablePicture);
};
struct Unreadable {  // "the copy could not be read"
  TOVARN_EQ(Unreadable);
};
struct NoAnswer {  // "the program that copied stopped answering"
  TOVARN_EQ(NoAnswer);
};
struct DisplayUnreachable {  // "the display could not be reached"
  TOVARN_EQ(DisplayUnreachable);
};
}  // namespace clipboard_error

struct ClipboardError
    : base::ErrorVariant<clipboard_error::NoDisplay, clipboard_error::NoClipboard,
                         clipboard_error::Unsupported, clipboard_error::NotReported,
                         clipboard_error::Stale, clipboard_error::TooLarge,
                         clipboard_error::TooLargeInPieces, clipboard_error::PictureTooLarge,
                         clipboard_error::EmptyPicture, clipboard_error::NotOwner,
                         clipboard_error::UnreadablePicture, clipboard_error::Unreadable,
                         clipboard_error::NoAnswer, clipboard_error::DisplayUnreachable> {
  using NoDisplay = clipboard_error::NoDisplay;
  using NoClipboard = clipboard_error::NoClipboard;
  using Unsupported = clipboard_error::Unsupported;
  using NotReported = clipboard_error::NotReported;
  using Stale = clipboard_error::Stale;
  using TooLarge = clipboard_error::TooLarge;
  using TooLargeInPieces = clipboard_error::TooLargeInPieces;
  using PictureTooLarge = clipboard_error::PictureTooLarge;
  using EmptyPicture = clipboard_error::EmptyPicture;
  using NotOwner = clipboard_error::NotOwner;
  using UnreadablePicture = clipboard_error::UnreadablePicture;
  using Unreadable = clipboard_error::Unreadable;
  using NoAnswer = clipboard_error::NoAnswer;
  using DisplayUnreachable = clipboard_error::DisplayUnreachable;
  using ErrorVariant::ErrorVariant;

  // What a caller decides on: Unsupported (the desktop cannot: count it as no such offer),
  // Stale (skip it), TooLarge (report it with the text), Failed (anything else).
  enum class Kind { Unsupported, Stale, TooLarge, Failed };
};

std::string to_string(const ClipboardError& e);
std::optional<base::Cause> cause(const ClipboardError& e);
ClipboardError::Kind kind(const ClipboardError& e);

template <class T>
using ClipboardResult = base::Result<T, ClipboardError>;

}  // namespace tovarn::ui::desktop
