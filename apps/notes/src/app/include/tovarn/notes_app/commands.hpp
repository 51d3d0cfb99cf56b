#pragma once
// The window's commands, and the flows that finish in the update loop: opening a note, beginning
// one, deleting the open note after its confirmation, copying a link to it and sending a copy of
// it into another user's Inbox. Shortcuts, menus, buttons and the palette all end in
// `run_command`; a command the view disabled for this frame does nothing.
//
//   run_command(app, ctx, Cmd::New);            // Ctrl+N
//   open_note(app, ctx, id);                    // a click on a listed note
//   for (auto& a : dialog.answers(...)) answer_delete(app, ctx, a);
//   send_copy(app, ctx, "bob");                 // a pick of the "Send to..." chooser
//
// All of it runs on the main thread. The only hand-overs are channel sends that never block: a
// sealed copy to the sync worker, Lock to the hub link; what they lead to comes back as events.

#include <optional>
#include <string>
#include <string_view>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/kit/dialog.hpp"

namespace tovarn::notes_app {

// Carries out one command of the set, when it is enabled.
void run_command(NotesApp& app, ui::Context& ctx, Cmd cmd);

// What the folder commands ask of the folder flow: a new folder at the top, or renaming or
// deleting the chosen folder; none for any other command, or when no folder is chosen.
[[nodiscard]] std::optional<FolderMsg> folder_request(const NotesApp& app, Cmd cmd);

// Opens a listed note in the editor, the open note's edit stored first. Nothing when it is open
// already, when that store fails (the note stays open), or when the id is not listed; a note whose
// body does not open is told and leaves the open note as it is.
void open_note(NotesApp& app, ui::Context& ctx, const proto::ItemId& id);

// A new note in the editor, in the chosen folder and namespace; stored once it has a text or a
// tag. Nothing when the open note's edit cannot be stored.
void begin_note(NotesApp& app, ui::Context& ctx);

// Opens "Delete this note?" for the open note, replacing one that is open.
void confirm_delete(NotesApp& app);
// One answer of that confirmation: any closes it; "Delete" deletes the open note, unless another
// note was opened or begun since the question was asked.
void answer_delete(NotesApp& app, ui::Context& ctx, const ui::DialogAnswer& answer);
// Deletes the open note's row (the next sync round pushes the deletion) and closes the note; a
// note never stored just closes. A failure leaves it open.
void delete_open_note(NotesApp& app, ui::Context& ctx);

// Puts the Markdown link to the stored open note on the clipboard.
void copy_link(NotesApp& app, ui::Context& ctx);

// Seals a copy of the open note for `user` (into the user's padlock, else under the server's
// shared keys) and hands it to the sync worker, which delivers it in its next round.
void send_copy(NotesApp& app, ui::Context& ctx, std::string_view user);

// Hides the graph; where its dots stood is kept for the next time.
void close_graph(NotesApp& app);

// The shown server's name, or "the server".
[[nodiscard]] std::string server_label(const NotesApp& app);

}  // namespace tovarn::notes_app
