#pragma once
// The three choosers over the window ("Go to note", "Link to note", "Send to") and what the
// editor's "[[" completion offers: their entries, and what a choice does.
//
// A note is offered by its title (or "Empty note") with its folder's path as the detail, so a
// few letters of either find it; only notes that open are offered, in the loaded order, and the
// open note by its editor's text and folder, so a title being typed shows at once. A person is
// offered by name. The chooser filters and ranks (ui/kit chooser.hpp); ties keep this order.
//
//   run_command(GoTo) -> open_note_chooser(app.go_to, collect_note_choices(app, false));
//   chooser_overlays(app, b, editor);                // the view, over the window
//   go_to_events(app, ctx, events);                  // the update, steps 12, 13, 14 and 17
//
// Values are the note's id in lower-case hex, or the user's name.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/kit/chooser.hpp"

namespace tovarn::notes_app {

// The entry of a note: its title from `text`, the path of `folder` when it has one, the
// document icon, its id as the value.
[[nodiscard]] ui::ChooserEntry note_choice_entry(const NotesApp& app, const proto::ItemId& id,
                                                 std::string_view text,
                                                 const std::optional<proto::ItemId>& folder);
// Every loaded note that opens, in the loaded order; the stored open note from the editor, or
// left out when `leave_out_open`.
[[nodiscard]] std::vector<ui::ChooserEntry> collect_note_choices(const NotesApp& app,
                                                                 bool leave_out_open);
// Every user the server lists, in its order, but this account's own (`own`, once known).
[[nodiscard]] std::vector<ui::ChooserEntry> collect_send_targets(
    std::span<const std::string> users, const std::optional<std::string>& own);

// The text area of the editor the pane mounted in the last frame for the note open now; none in
// Preview, or once another note was opened since.
[[nodiscard]] std::optional<ui::WidgetId> shown_editor(const NotesApp& app);

// The pane's part: a new editor state gets a new "[[" completion, offering the notes of this
// moment (the open note left out); the pane then mounts `app.completion` after the editor.
void renew_completion(NotesApp& app);

// The commands' part: each chooser opened with the entries of this moment and an empty query.
void open_go_to(NotesApp& app);
void open_insert_link(NotesApp& app);
void open_send_to(NotesApp& app);

// The open choosers over the window, in their order. `editor` is the text area of the editor
// shown this frame, if any: a link chosen in "Link to note" goes to its caret when it held the
// keyboard focus as the chooser opened over it.
void chooser_overlays(NotesApp& app, ui::Builder& b, std::optional<ui::WidgetId> editor);

// The update's steps, each over the whole frame's events; true when anything happened.
// "Go to note": the chosen note opens (the open note stored first).
bool go_to_events(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events);
// "Link to note": the link to the chosen note goes into `editor` (none: only the preview shows).
bool insert_link_events(NotesApp& app, ui::WindowContext& ctx, std::optional<ui::WidgetId> editor,
                        std::span<const ui::Event> events);
// "Send to": a copy of the open note for the chosen user.
bool send_to_events(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events);
// The "[[" completion of `editor`: opened, it takes the notes of this moment; a note chosen, its
// link replaces "[[" and the query.
bool completion_events(NotesApp& app, ui::WindowContext& ctx, std::optional<ui::WidgetId> editor,
                       std::span<const ui::Event> events);

}  // namespace tovarn::notes_app
