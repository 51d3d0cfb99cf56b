/*
 * Puts the desktop and clipboard errors into words. For each error type, to_string() gives a fixed
 * sentence, with keys or sizes filled in, and cause() gives the lower-level detail if there is
 * one; a chain shows them as "sentence: detail". kind() sorts clipboard errors into a few groups
 * for callers that only need to tell those apart. The functions keep no state and pick their
 * answer by the alternative held in the error's variant. Both to_string() functions name every
 * alternative, so a new one does not compile until it has a text, while cause() and kind() have a
 * fallback that takes it silently.
 */
#include "tovarn/ui/desktop/error.hpp"

#include <fmt/core.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::ui::desktop {
using base::Overloaded;

namespace {

// An empty detail means there is no cause at all, which keeps a chain from ending in a colon with
// nothing after it.
std::optional<base::Cause> detail_cause(const std::string& detail) {
  if (detail.empty()) return std::nullopt;
  return base::Cause::text(detail);
}

// Divides as a double to keep the fraction: 1572864 bytes give "1.5 MiB". One decimal hides small
// differences, so a size one byte over a limit of 1 MiB prints as "1.0 MiB" just like the limit.
std::string mib(std::uint64_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace

// Leaves the detail out, since cause() hands it over separately and a chain would otherwise show
// it twice. The tests compare these sentences word for word, so a change of wording has to be made
// there too.
std::string to_string(const DesktopError& e) {
  // std::visit needs the same return type from each lambda. The plain texts are therefore wrapped
  // in std::string, to match the branches that return a formatted one.
  return std::visit(
      Overloaded{
          [](const DesktopError::NoBus&) { return std::string("no session bus"); },
          [](const DesktopError::TrayIcon&) {
            return std::string("the tray icon could not be drawn");
          },
          [](const DesktopError::TrayNotExported&) {
            return std::string("the tray item could not be put on the session bus");
          },
          [](const DesktopError::TrayRefused&) {
            return std::string("the desktop did not take the tray icon");
          },
          [](const DesktopError::NoNotificationServer&) {
            return std::string("no notification server");
          },
          [](const DesktopError::NotificationRefused&) {
            return std::string("the notification server did not show it");
          },
          [](const DesktopError::NotWithdrawn&) {
            return std::string("the notification could not be taken back");
          },
          [](const DesktopError::InvalidKeys& v) {
            // The keys are repeated as they stand in the error: Ctrl+Alt+Nonsense gives "the keys
            // Ctrl+Alt+Nonsense are not valid". The next two kinds begin alike and add the reason.
            return fmt::format("the keys {} are not valid", v.keys);
          },
          [](const DesktopError::NoSuchKey& v) {
            return fmt::format("the keys {} are not valid: no such key on this desktop", v.keys);
          },
          [](const DesktopError::NoModifier& v) {
            return fmt::format("the keys {} are not valid: a global shortcut needs a modifier",
                               v.keys);
          },
          [](const DesktopError::KeysNotOnKeyboard& v) {
            return fmt::format("the keys {} are not on this keyboard", v.keys);
          },
          [](const DesktopError::KeysTaken& v) {
            return fmt::format("the keys {} are taken by another program", v.keys);
          },
          [](const DesktopError::ShortcutsNotConfirmed&) {
            return std::string("the user did not confirm the shortcuts");
          },
          [](const DesktopError::ShortcutsRefused&) {
            return std::string("the desktop refused the shortcuts");
          },
          [](const DesktopError::NoShortcutSession&) {
            return std::string("the desktop opened no shortcut session");
          },
          [](const DesktopError::NoGlobalShortcuts&) {
            return std::string("this desktop offers no global shortcuts to programs");
          },
          [](const DesktopError::DialogFailed&) { return std::string("the file dialog failed"); },
          [](const DesktopError::OpenFailed&) {
            return std::string("the address could not be opened");
          },
          [](const DesktopError::PrintNotWritten&) {
            return std::string("the PDF for printing could not be written");
          },
          [](const DesktopError::PrintRefused&) {
            return std::string("the desktop does not allow printing");
          },
          [](const DesktopError::NoPdfViewer&) { return std::string("no PDF viewer opened it"); },
      },
      e.kind);
}

// The kinds listed here carry a detail. The rest, such as InvalidKeys, whose keys are already in
// the sentence, fall to the generic lambda and have no cause. A new kind with a detail must be
// added by hand, or its detail is dropped without a compile error.
std::optional<base::Cause> cause(const DesktopError& e) {
  // For a listed kind the exact lambda wins over the generic one, so the order does not matter.
  // The generic one spells out its return type because a bare nullopt would have a type of its own
  // and the visit would not compile.
  return std::visit(
      Overloaded{
          [](const DesktopError::TrayIcon& v) { return detail_cause(v.detail); },
          [](const DesktopError::TrayNotExported& v) { return detail_cause(v.detail); },
          [](const DesktopError::TrayRefused& v) { return detail_cause(v.detail); },
          [](const DesktopError::NoNotificationServer& v) { return detail_cause(v.detail); },
          [](const DesktopError::NotificationRefused& v) { return detail_cause(v.detail); },
          [](const DesktopError::NotWithdrawn& v) { return detail_cause(v.detail); },
          [](const DesktopError::ShortcutsRefused& v) { return detail_cause(v.detail); },
          [](const DesktopError::DialogFailed& v) { return detail_cause(v.detail); },
          [](const DesktopError::OpenFailed& v) { return detail_cause(v.detail); },
          [](const DesktopError::PrintNotWritten& v) { return detail_cause(v.detail); },
          [](const DesktopError::PrintRefused& v) { return detail_cause(v.detail); },
          [](const DesktopError::NoPdfViewer& v) { return detail_cause(v.detail); },
          [](const auto&) -> std::optional<base::Cause> { return std::nullopt; },
      },
      e.kind);
}

// Only the size errors carry numbers into their text; the other sentences are fixed.
std::string to_string(const ClipboardError& e) {
  return std::visit(
      Overloaded{
          [](const ClipboardError::NoDisplay&) {
            return std::string("the program has no display");
          },
          [](const ClipboardError::NoClipboard&) {
            return std::string("the desktop has no clipboard");
          },
          [](const ClipboardError::Unsupported&) {
            return std::string("the clipboard does not offer that");
          },
          [](const ClipboardError::NotReported&) {
            return std::string("this desktop does not report copies to other programs");
          },
          [](const ClipboardError::Stale&) { return std::string("a newer copy replaced it"); },
          [](const ClipboardError::TooLarge& v) {
            // With 3 MiB offered and a limit of 2 MiB this reads "3.0 MiB offered, at most 2.0
            // MiB".
            return fmt::format("{} offered, at most {}", mib(v.offered), mib(v.limit));
          },
          [](const ClipboardError::TooLargeInPieces& v) {
            // Only the limit is given here, not a total, so the text says "more than 2.0 MiB
            // offered" for a limit of 2 MiB.
            return fmt::format("more than {} offered", mib(v.limit));
          },
          [](const ClipboardError::PictureTooLarge& v) {
            // This limit counts pixels, not bytes, so it does not go through mib(). A picture of
            // 5000 by 4000 has 20000000 pixels to hold against it.
            return fmt::format("a picture of {} by {} pixels, at most {} pixels", v.width, v.height,
                               v.limit);
          },
          [](const ClipboardError::EmptyPicture&) { return std::string("the picture is empty"); },
          [](const ClipboardError::NotOwner&) {
            return std::string("another program holds the clipboard");
          },
          [](const ClipboardError::UnreadablePicture&) {
            return std::string("the picture could not be read");
          },
          [](const ClipboardError::Unreadable&) {
            return std::string("the copy could not be read");
          },
          [](const ClipboardError::NoAnswer&) {
            return std::string("the program that copied stopped answering");
          },
          [](const ClipboardError::DisplayUnreachable&) {
            return std::string("the display could not be reached");
          },
      },
      e.kind);
}

// UnreadablePicture is the one clipboard error whose detail is passed on. Unreadable, for a copy
// that is not a picture, gives no cause.
std::optional<base::Cause> cause(const ClipboardError& e) {
  // get_if returns null for any other alternative, which leads to the plain "no cause" below.
  if (const auto* v = e.get_if<ClipboardError::UnreadablePicture>()) return detail_cause(v->detail);
  return std::nullopt;
}

// Folds the alternatives into four groups. NotReported counts as Unsupported, and the three size
// errors, in bytes, in pieces or in pixels, all count as TooLarge.
ClipboardError::Kind kind(const ClipboardError& e) {
  using Kind = ClipboardError::Kind;
  // Whatever is not named ends up as Failed, among them EmptyPicture, NotOwner and NoAnswer. A new
  // alternative lands there too, so one that callers should treat differently needs its own line.
  return std::visit(Overloaded{
                        [](const ClipboardError::Unsupported&) { return Kind::Unsupported; },
                        [](const ClipboardError::NotReported&) { return Kind::Unsupported; },
                        [](const ClipboardError::Stale&) { return Kind::Stale; },
                        [](const ClipboardError::TooLarge&) { return Kind::TooLarge; },
                        [](const ClipboardError::TooLargeInPieces&) { return Kind::TooLarge; },
                        [](const ClipboardError::PictureTooLarge&) { return Kind::TooLarge; },
                        [](const auto&) { return Kind::Failed; },
                    },
                    e.kind);
}

}  // namespace tovarn::ui::desktop
