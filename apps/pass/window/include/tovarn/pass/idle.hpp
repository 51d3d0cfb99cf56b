#pragma once
// The two timers that protect an unlocked vault: the idle lock, and clearing a secret the vault
// copied once its time is up, but only while the clipboard still holds that very text. Neither
// has a thread: each asks the loop for a wake-up at its deadline.
//
// Locking clears a copied secret first, and so does the end of the window's state:
//
//   if (auto e = app::clear_copied_secret(app.copied_secret, handle))  // notice "Could not ..."
//   app::clear_clipboard_at_exit(app.copied_secret, handle);           // in ~PassApp

#include <optional>
#include <string>

#include "tovarn/pass/shell.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"

namespace tovarn::pass::app {

// Takes the record (it is none afterwards) and, with a clipboard, clears it when it holds the
// copied text byte for byte. The error's text when reading or clearing failed; no clipboard, or
// no record, is nothing to do.
[[nodiscard]] std::optional<std::string> clear_copied_secret(std::optional<CopiedSecret>& copied,
                                                             ui::desktop::Clipboard* clipboard);

// The same at the program's end: a failure goes to standard error.
void clear_clipboard_at_exit(std::optional<CopiedSecret>& copied,
                             ui::desktop::Clipboard* clipboard);

}  // namespace tovarn::pass::app
