#pragma once
// The import dialog: logins from a Bitwarden export or a KeePass database, through five stages.
// Choosing the file and, for KeePass, its password and key file happen here; the vault worker
// reads and parses the file (`VaultCommand::Import`) and answers with `VaultEvent::Imported`
// (`import_dialog::worker_answer`); confirming the preview writes the logins on the main thread.
//
//   view.modal = ... ModalScreen::import_dialog(import_password_field());
//   ... each frame, inside the overlay screen: import_dialog_view(b, layer, app.widget_actions,
//   dialog);
//   ... each bound action: app::run_import(app, ctx, window, action);
//
// The typed texts live in the toolkit; the stage keeps only the chosen file's path.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovarn/base/result.hpp"
#include "tovarn/import/import.hpp"
#include "tovarn/pass/pages.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::import {

// Whether the file starts with the KeePass signature (03 D9 A2 9A); a file shorter than four
// bytes is not one. Reads four bytes at most; anything that cannot be opened or read is the error.
[[nodiscard]] base::Result<bool, std::error_code> is_keepass(const std::filesystem::path& path);

}  // namespace tovarn::import

namespace tovarn::pass {

struct PassApp;

// A new dialog choosing its file, its path field to be focused.
[[nodiscard]] ImportDialog import_password_field();

// Builds the dialog's card under `parent` (the overlay screen's layer) and returns it; notes the
// fields' ids in the dialog and clears its focus request once the focus is placed.
ui::WidgetId import_dialog_view(ui::Builder& b, ui::WidgetId parent,
                                ui::ActionMap<PassAction>& actions, ImportDialog& dialog);

// "1 card", "2 cards", "3 identities": one left-out kind with its count.
[[nodiscard]] std::string import_kind_text(std::uint64_t count, std::string_view noun);
// The kinds the import left out, in the preview's order, those with a count above 0.
[[nodiscard]] std::vector<std::string> import_left_out_texts(const import::Import& read);

namespace app {

// Applies one action of the dialog. Nothing happens unless the active vault is unlocked and,
// except for Open, the import dialog is open and not waiting for the worker.
void run_import(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                const ImportAction& action);

}  // namespace app

namespace import_dialog {

// A file chooser's answer for the dialog: the path goes into its field, and a file to import
// runs Next at once.
void file_chosen(PassApp& app, ui::Context& ctx, ui::WindowState& window, bool key_file,
                 std::string_view path);

// Enter in the database's password field, for the window's update step.
[[nodiscard]] bool password_submitted(ImportDialog& dialog, const ui::WindowState& window,
                                      std::span<const ui::Event> events, bool& changed);

}  // namespace import_dialog

}  // namespace tovarn::pass
