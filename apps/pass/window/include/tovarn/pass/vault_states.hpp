#pragma once
// A vault slot's life: Looking until the first sync tells whether the server has a vault, then
// the create form (NoVault) or the unlock form (Locked), Unlocked while the user works, and back
// to Locked. The slot never opens or syncs anything itself: it sends commands to its worker and
// applies the events that come back (`worker_events`, every turn).
//
//   servers::start_worker(app, ctx);
//   ... each update: if (servers::worker_events(app, ctx)) ctx.redraw();
//   app::submit_unlock(app, ctx, window_state);   // Enter in the master-password field
//
// Everything here acts on the active slot; servers.hpp reaches the others through the swap.

#include <optional>
#include <string>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/pages.hpp"
#include "tovarn/pass/vault_worker_messages.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/kit/notices.hpp"
#include "tovarn/ui/window_state.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::pass {

namespace servers {

// Starts the active slot's worker, once.
void start_worker(PassApp& app, ui::Context& ctx);
// False when the worker is gone (the sync line then says so).
bool send_command(PassApp& app, VaultCommand command);
// Asks the worker to unlock; only from a Locked form that waits for nothing.
void unlock(PassApp& app, base::SecretString password);
// Clears a copied secret, tells screen readers, drops the view and shows a fresh unlock form.
void lock(PassApp& app, ui::Context& ctx, std::optional<LockNotice> notice = std::nullopt);
// Applies every event waiting; true when at least one came.
bool worker_events(PassApp& app, ui::Context& ctx);
void after_sync(PassApp& app, ui::Context& ctx);
void reload(PassApp& app, ui::Context& ctx);
void ensure_padlock(PassApp& app, ui::Context& ctx);
// The dialogs' side of a failed PasswordChanged or VaultKeyReplaced.
void password_changed_text(PassApp& app, const WorkerError& error);
// The dialogs' side of a successful one: the view takes the new vault; false when not Unlocked.
bool replace_unlocked(PassApp& app, vault::UnlockedVault vault);

}  // namespace servers

namespace app {

[[nodiscard]] LockForm lock_form(LockNotice notice = {});
[[nodiscard]] LockNotice notice(std::uint8_t kind, std::string text);

// A notice of the window.
void show_notice(PassApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text);
// "tovarn-pass: {what}: {error}" to standard error and as an error notice "{what}: {error}".
void report_error(PassApp& app, ui::Context& ctx, std::string_view what, std::string_view error);

// The own keyring of the slot with that index while it is Unlocked.
[[nodiscard]] std::optional<vault::Keyring> vault_keys(PassApp& app, std::uint64_t index);
// The account's padlock of that slot; none when it is missing or not Unlocked.
[[nodiscard]] vault::Result<std::optional<vault::Padlock>> account_padlock(PassApp& app,
                                                                           std::uint64_t index);

// The create form's and the unlock form's submits, reading the fields from the main window.
void submit_create(PassApp& app, ui::Context& ctx, ui::WindowState& window);
void submit_unlock(PassApp& app, ui::Context& ctx, ui::WindowState& window);

}  // namespace app

namespace import_dialog {
// The worker's answer to the dialog's read; dropped unless the dialog waits for it.
void worker_answer(ImportDialog& dialog, base::Result<import::Import, std::string> result);
}  // namespace import_dialog

}  // namespace tovarn::pass
