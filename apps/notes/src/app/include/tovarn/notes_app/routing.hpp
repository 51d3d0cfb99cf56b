#pragma once
// The order in which one frame's events reach the notes window. Each widget takes its own events
// from the whole frame list and its messages are carried out before the next widget is asked:
//
//    1 the store poll and its wake-up (update.hpp)
//    2 notices: closing one
//    3 "Delete this note?": an answer closes it, "Delete" deletes
//    4 shortcuts: the enabled commands they name, kept for step 9
//    5 the command palette: a chosen command joins that list after them
//    6 the search field: its changed text becomes the search
//    7 the open note's tag field: a changed list becomes the note's, stored at once
//      then the text typed in the editor, or the preview's with a task box toggled, becomes the
//      open note's, stored a second later: a click or command below may open another note, and
//      what was typed belongs to the note it was typed into
//    8 the click table: each clicked widget's message, in event order
//    9 the commands of step 4, in order
//   10 the open note stored when its edit is due
//   11 the folder views (events.hpp): crumbs, tree rows, drops, the folder menu and dialogs,
//      the share question (an answer closes it, its second button moves), and the folder picked
//      in the editor pane's picker, which moves the open note there
//   12 "Go to note": the chosen note opens
//   13 "Link to note": the link to the chosen note goes into the editor
//   14 "Send to": a copy of the open note goes to the chosen user
//   15 the graph: its switch, and a dot activated hides the graph (its dots' places kept) and
//      opens that note
//   16 the view switch: the open note's view mode
//   17 the editor's "[[" completion: opened, it takes the notes; a choice puts the link in
//   18 the editor: a Ctrl+clicked link opens
//   19 the preview: a clicked link opens
//   20 the "Print or export" menu: a chosen enabled command runs at once
//   21 the hub link's waiting events, then 22 the sync worker's
//
// A command from a button therefore runs in step 8, before the shortcuts of the same frame and
// those before the palette's choice. A widget state the last view did not build holds no widget
// ids and so yields nothing.
//
//   RoutedFrame done = route_frame(app, view, ctx, events);   // notes_update's whole body
//   if (done.changed) ctx.redraw();

#include <span>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"

namespace tovarn::notes_app {

// What one pass did.
struct RoutedFrame {
  bool changed = false;         // anything that can change what the window shows
  std::vector<Cmd> commands{};  // the list step 9 ran: the shortcuts', then the palette's
};

// One update pass over the frame's events.
RoutedFrame route_frame(NotesApp& app, MainView& view, ui::WindowContext& ctx,
                        std::span<const ui::Event> events);

}  // namespace tovarn::notes_app
