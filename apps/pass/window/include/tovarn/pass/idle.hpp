#pragma once
// The two timers that protect an unlocked vault: the idle lock, and clearing a secret the vault
// copied once its time is up, but only while the clipboard still holds that very text. Neither
// has a thread: each asks the loop for a wake-up at its deadline.
//
// Locking clears a copied secret first, and so does the end of the window's state:
//
//   if (auto e = app::clear_copied_secret(app.copied_secret, handle))  // notice "Could not ..."
//   app::clear_clipboard_at_exit(app.copied_secret, handle);           // in ~PassApp

#include <chrono>
#include <optional>
#include <string>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/shell.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::pass {
struct PassApp;
}

namespace tovarn::pass::app {

// The clipboard handle, none while the clipboard is not open.
[[nodiscard]] ui::desktop::Clipboard* clipboard_handle(const PassApp& app);
// Why there is no handle.
[[nodiscard]] std::string clipboard_missing(const PassApp& app);

// A secret now on the clipboard: cleared `delay` from now; a copy recorded before is wiped.
void record_copy(PassApp& app, ui::Context& ctx, base::SecretString text,
                 std::chrono::seconds delay);
// Each update: clears a copied secret whose time has come, else asks for a wake-up then.
void check_copied_secret(PassApp& app, ui::Context& ctx);
[[nodiscard]] std::optional<std::string> clear_copied_secret(PassApp& app);
void clear_clipboard_at_exit(PassApp& app);

// The active slot's idle lock; true when the window must be drawn again (it locked, or the
// one-time code's wake-up came). Held off while its page runs an operation.
[[nodiscard]] bool check_idle_lock(PassApp& app, ui::Context& ctx);
// Every slot's, each in the active place in turn.
[[nodiscard]] bool check_idle_locks(PassApp& app, ui::Context& ctx);
// When an unlocked vault locks for lack of input, if nothing holds it off.
[[nodiscard]] std::optional<ui::Instant> idle_deadline(const PassApp& app, UnlockedView& view,
                                                       ui::Instant now);

// Takes the record (it is none afterwards) and, with a clipboard, clears it when it holds the
// copied text byte for byte. The error's text when reading or clearing failed; no clipboard, or
// no record, is nothing to do.
[[nodiscard]] std::optional<std::string> clear_copied_secret(std::optional<CopiedSecret>& copied,
                                                             ui::desktop::Clipboard* clipboard);

// The same at the program's end: a failure goes to standard error.
void clear_clipboard_at_exit(std::optional<CopiedSecret>& copied,
                             ui::desktop::Clipboard* clipboard);

}  // namespace tovarn::pass::app
