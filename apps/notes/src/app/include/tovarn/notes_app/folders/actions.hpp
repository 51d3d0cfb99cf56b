#pragma once
// What the user does to folders: making, renaming and deleting them, and moving notes and
// folders between folders. Every write goes through the shell's sealing writes (storage.hpp) and
// names the row version the lists were loaded with, so it fails rather than overwrite a change
// from another device; after each change the lists are read again. A move into the other
// namespace (private to shared or back) writes nothing here: it becomes a `ShareRequest` and asks
// first (share.hpp).
//
//   on_folder_msg(app, ctx, FolderMsg::Rename{id});      // opens the folder dialog
//   ... each frame, with the window's events (the sidebar's event step):
//   folder_dialog_events(app, ctx, state, events);        // typing, Enter, Escape
//   folder_delete_answers(app, ctx, state, events);       // "Delete the folder “Plans”?"
//   move_note(app, ctx, note, folder_shared, folder);     // a note dropped on a folder row
//
// The sidebar's event step takes the dialog's keys and the question's answer whole through
// `folder_dialog_events` and `folder_delete_answers` (the routing calls them there until that step
// does), and calls the moves for drops, the context menu and the folder picker; the folder
// dialog's buttons reach `confirm_folder_dialog` and `cancel_folder_dialog` through their click
// messages. Everything runs on the main thread; failures become the dialog's error line or one
// notice.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

// "1 note", "3 notes", "1 folder", "0 folders": a count and its noun.
[[nodiscard]] std::string count_text(std::uint64_t n, std::string_view noun);

// The folder messages but choosing a place: open the folder dialog in a mode, ask before
// deleting a private folder, confirm or cancel the dialog. Opening the dialog replaces an open
// one; a folder that is not loaded opens nothing.
void on_folder_action(NotesApp& app, ui::Context& ctx, const FolderMsg& msg);

// The folder dialog's title for its mode: "New folder in “Work / Plans”", "Rename the folder", ...
[[nodiscard]] std::string folder_dialog_title(const NotesApp& app, const FolderDialog& dialog);
// Deleting a shared folder for everyone: "It is deleted for everyone on Home, with its 3 notes
// and 1 folder. Type its name to delete it."
[[nodiscard]] std::string delete_for_everyone_text(const NotesApp& app, const proto::ItemId& id);
// Deleting a private folder: "Its 2 notes and 1 folder move to “Work / Plans”.", "It is empty."
[[nodiscard]] std::string delete_folder_text(const NotesApp& app, const proto::ItemId& id);

// Carries out the folder dialog's mode with what is typed: the dialog closes and the lists reload
// on success, else its error line says why and it stays open.
void confirm_folder_dialog(NotesApp& app, ui::Context& ctx);
// Closes the folder dialog; nothing changes.
void cancel_folder_dialog(NotesApp& app);
// The folder dialog's events of the frame, the dialog being open: a changed text is typed (the
// error line goes), Enter in the field confirms, Escape cancels; cancelling wins over confirming.
// True when any came.
bool folder_dialog_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                          std::span<const ui::Event> events);

// One answer to "Delete the folder “{}”?": any closes it; "Delete folder" files what lies
// directly in the folder one level up and deletes it, when all of that went through.
void answer_folder_delete(NotesApp& app, ui::Context& ctx, const ui::DialogAnswer& answer);
// The answers of the frame, the question being open. True when any came.
bool folder_delete_answers(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                           std::span<const ui::Event> events);

// Files a note into `folder` (none: no folder) of the namespace `to_shared` names. The open note
// is stored at once with its new folder; another is rewritten at its loaded version.
void move_note(NotesApp& app, ui::Context& ctx, const proto::ItemId& note, bool to_shared,
               const std::optional<proto::ItemId>& folder);
// Puts a folder under `parent` (none: at the top) of the namespace `to_shared` names; a folder
// cannot go into itself or below itself.
void move_folder(NotesApp& app, ui::Context& ctx, const proto::ItemId& folder, bool to_shared,
                 const std::optional<proto::ItemId>& parent);
// Rewrites a loaded folder with a new parent, name and time kept; the error is the text to show.
[[nodiscard]] base::Result<void, std::string> set_folder_parent(
    NotesApp& app, const proto::ItemId& folder, const std::optional<proto::ItemId>& parent);

}  // namespace tovarn::notes_app
