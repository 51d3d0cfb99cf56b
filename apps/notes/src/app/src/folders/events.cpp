/*
 * Turns one frame's window events into changes of the chosen place, folder expansion, moves of
 * notes and folders, and menu actions. notes_menu_action runs the numbered steps in order:
 * breadcrumb, fixed places, folder trees, drops and right clicks, the open menu, then the dialogs
 * and the editor's folder picker. The steps share app.place and the tables in app.nav and
 * app.note_list that map widgets to folder and note ids. The order matters, because early steps
 * change app.place and later ones read it.
 */
#include "tovarn/notes_app/folders/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/folders/actions.hpp"
#include "tovarn/notes_app/folders/nav.hpp"
#include "tovarn/notes_app/folders/share.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/notes_app/places.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;
using Action = FolderMenuAction;

// A miss gives nothing, which callers use to try the next kind of drag source or to ignore the
// widget.
template <class Map>
std::optional<ItemId> lookup(const Map& map, ui::WidgetId widget) {
  const auto at = map.find(widget);
  if (at == map.end()) return std::nullopt;
  return at->second;
}

// The note list keeps its drag sources as pairs of widget and note, so they are scanned in order,
// where the nav tables are looked up by key.
std::optional<ItemId> dragged_note(const NotesApp& app, ui::WidgetId widget) {
  const auto& rows = app.note_list.drag_sources;
  const auto at = std::ranges::find(rows, widget, &std::pair<ui::WidgetId, ItemId>::first);
  if (at == rows.end()) return std::nullopt;
  return at->second;
}

// The folder a row of either folder tree stands for.
std::optional<ItemId> row_folder(const NotesApp& app, ui::WidgetId widget) {
  for (const ui::TreeList* tree : {&app.nav.private_folders, &app.nav.shared_folders}) {
    const auto rows = tree->rows();
    const auto at = std::ranges::find(rows, widget, &ui::TreeRowId::widget);
    if (at == rows.end()) continue;
    // The widget leads to a row key and the key to a folder. A key without a folder ends the
    // search, since the widget was already found in this tree.
    const auto folder = app.nav.row_folders.find(at->key);
    if (folder == app.nav.row_folders.end()) return std::nullopt;
    return folder->second;
  }
  return std::nullopt;
}

// Whether the folder is loaded and shared; a folder that is gone counts as private.
bool shared_folder(const NotesApp& app, const ItemId& id) {
  const LoadedFolder* folder = find_folder(app, id);
  return folder != nullptr && folder->shared;
}

// Hides the graph, keeping where its dots were, before the list shows a place.
void leave_graph(NotesApp& app) {
  if (app.graph.is_shown) close_graph(app);
}

// The place a drop on a drop place files into: its namespace and folder.
std::pair<bool, std::optional<ItemId>> drop_target(const NotesApp& app, const SidebarPlace& place) {
  // SharedUnfiled and InFolder are the places that can lead to the shared space; the others mean
  // private and without a folder.
  if (place.is<SidebarPlace::SharedUnfiled>()) return {true, std::nullopt};
  if (const auto* in = place.get_if<SidebarPlace::InFolder>())
    return {shared_folder(app, in->folder), in->folder};
  return {false, std::nullopt};
}

// 1. Crumbs: the last one chosen wins.
bool crumbs(NotesApp& app, const ui::WindowState& state, std::span<const ui::Event> events) {
  const std::vector<std::size_t> chosen = app.nav.breadcrumb.events(state, events);
  // An index past crumb_places is skipped but still counts as handled, because the result depends
  // only on whether the breadcrumb reported anything.
  for (const std::size_t i : chosen)
    if (i < app.nav.crumb_places.size()) app.place = app.nav.crumb_places[i];
  return !chosen.empty();
}

// 2. Whether the frame's first click on a folder row was on the chosen folder's, with the list
// showing it.
bool clicked_the_chosen_folder(const NotesApp& app, std::span<const ui::Event> events) {
  for (const ui::Event& e : events) {
    if (!e.is_primary_click()) continue;
    // The first click that lands on a folder row settles the answer, and clicks elsewhere are
    // passed over. With folder A shown, a click on A gives true and a click on B gives false.
    const std::optional<ItemId> folder = row_folder(app, e.widget);
    if (!folder) continue;
    const auto* in = app.place.get_if<SidebarPlace::InFolder>();
    return in != nullptr && in->folder == *folder && !app.graph.is_shown;
  }
  return false;
}

// 3. "All notes", "Unfiled" and "Graph".
bool places(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
            std::span<const ui::Event> events) {
  const std::vector<ui::TreeEvent> got = app.nav.places.events(state, events);
  for (const ui::TreeEvent& e : got) {
    using Kind = ui::TreeEvent::Kind;
    if (e.kind == Kind::Chosen && e.key == kAllNotesRow) {
      leave_graph(app);
      app.place = SidebarPlace::AllNotes{};
    } else if (e.kind == Kind::Chosen && e.key == kUnfiledRow) {
      leave_graph(app);
      app.place = SidebarPlace::Unfiled{};
    } else if (e.kind == Kind::Chosen && e.key == kGraphRow) {
      // The command stores the open note first and shows the graph only when that went through.
      if (!app.graph.is_shown) run_command(app, ctx, Cmd::Graph);
    } else if (e.kind == Kind::Dropped && e.key == kAllNotesRow) {
      // "All notes" takes dragged folders and moves them to the private top level. A widget that
      // stands for no folder is ignored.
      if (const auto folder = lookup(app.nav.folder_drag_sources, e.dragged))
        move_folder(app, ctx, *folder, false, std::nullopt);
    } else if (e.kind == Kind::Dropped && e.key == kUnfiledRow) {
      // "Unfiled" is the counterpart for notes: the note goes to the private space and out of its
      // folder.
      if (const auto note = dragged_note(app, e.dragged))
        move_note(app, ctx, *note, false, std::nullopt);
    }
  }
  return !got.empty();
}

// 4. Both folder trees, the private one first. Sets `chose` when a row other than the shown
// folder's was chosen.
bool folder_trees(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                  std::span<const ui::Event> events, bool& chose) {
  bool any = false;
  for (ui::TreeList* tree : {&app.nav.private_folders, &app.nav.shared_folders}) {
    // The tree reports a click on its chosen row too; that one chooses nothing new.
    const std::optional<std::uint64_t> was = tree->selected();
    // The earlier selection is read before this call, so the comparison below is with what was
    // chosen before the frame's events were handled.
    const std::vector<ui::TreeEvent> got = tree->events(state, events);
    any |= !got.empty();
    for (const ui::TreeEvent& e : got) {
      const auto at = app.nav.row_folders.find(e.key);
      if (at == app.nav.row_folders.end()) continue;
      // Copied out of the map entry, so the id stays usable whatever the calls below change in the
      // app.
      const ItemId folder = at->second;
      using Kind = ui::TreeEvent::Kind;
      switch (e.kind) {
        case Kind::Chosen:
          // Leaving chose false here lets step 5 of notes_menu_action turn the repeated click into
          // a return to all notes.
          if (was == e.key) break;
          leave_graph(app);
          app.place = SidebarPlace::InFolder{folder};
          chose = true;
          break;
        case Kind::Expanded:
          app.collapsed_folders.erase(folder);
          break;
        case Kind::Collapsed:
          app.collapsed_folders.insert(folder);
          // Collapsing hides the rows below, so a shown folder in there gives way to the collapsed
          // one. With C under A shown, collapsing A moves the place to A, while collapsing an
          // unrelated B leaves the place alone.
          if (const auto* in = app.place.get_if<SidebarPlace::InFolder>();
              in != nullptr && folder_is_within(app, in->folder, folder))
            app.place = SidebarPlace::InFolder{folder};
          break;
        case Kind::Dropped:
          // The note takes on the space of the folder it lands on, so a drop on a shared folder
          // passes true.
          if (const auto note = dragged_note(app, e.dragged))
            move_note(app, ctx, *note, shared_folder(app, folder), folder);
          break;
      }
    }
  }
  return any;
}

// 6.1. A drop on a folder row or on a drop place.
bool dropped(NotesApp& app, ui::Context& ctx, const ui::Event& e) {
  const PlaceNav& nav = app.nav;
  const std::optional<ItemId> onto = lookup(nav.folder_drop_rows, e.widget);
  // Both ends must be folder rows here: e.widget is the row dropped on and e.other the one
  // dragged. The dragged folder goes inside the target and into the target's space.
  if (const std::optional<ItemId> folder = lookup(nav.folder_drop_rows, e.other); onto && folder) {
    move_folder(app, ctx, *folder, shared_folder(app, *onto), *onto);
    return true;
  }
  // Drops that are not between two folder rows go by the table of drop places. There the dragged
  // widget may stand for a note or a folder, and notes are tried first.
  const auto place = nav.drop_places.find(e.widget);
  if (place == nav.drop_places.end()) return false;
  const auto [to_shared, into] = drop_target(app, place->second);
  if (const auto note = dragged_note(app, e.other)) {
    move_note(app, ctx, *note, to_shared, into);
    return true;
  }
  if (const auto folder = lookup(nav.folder_drag_sources, e.other)) {
    move_folder(app, ctx, *folder, to_shared, into);
    return true;
  }
  return false;
}

// 6.2. A right click: the folder of the innermost widget that names one, walking outwards.
bool context_request(NotesApp& app, const ui::WindowState& state, const ui::Event& e) {
  // Starting at the clicked widget covers icons and labels inside a row, and the walk ends at the
  // first invalid parent.
  for (ui::WidgetId w = e.widget; w.valid(); w = state.parent(w)) {
    const auto folder = lookup(app.nav.folder_drag_sources, w);
    if (!folder) continue;
    FolderMenu& menu = app.folder_menu;
    // Closed first, so a choice still coming from the menu it replaces is not taken for this one.
    menu.menu.close();
    menu.folder = *folder;
    menu.menu.open(folder_menu_entries(app, *folder), ui::MenuAnchor::point(e.x, e.y));
    return true;
  }
  return false;
}

// 7. The folder context menu's choice or dismissal.
bool folder_menu_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                        std::span<const ui::Event> events) {
  FolderMenu& menu = app.folder_menu;
  // A set menu.folder doubles as the mark that a menu is waiting for an answer.
  if (!menu.folder) return false;
  const std::vector<ui::MenuResult> results = menu.menu.events(state, events);
  for (const ui::MenuResult& r : results) {
    // The id is copied and the menu cleared before the action runs, so an action that opens
    // something new starts with no menu pending. One result is taken per call; a dismissal clears
    // the menu the same way and runs nothing.
    const ItemId folder = *menu.folder;
    menu.folder.reset();
    menu.menu.close();
    if (r.kind == ui::MenuResult::Kind::Chosen) run_folder_menu_action(app, ctx, folder, r.id);
    break;
  }
  return !results.empty();
}

}  // namespace

// Entry ids are the Action values, which run_folder_menu_action casts back, so labels and order
// can change without touching that function. "Move to the top" is left out for a folder that has
// no parent.
std::vector<ui::MenuEntry> folder_menu_entries(const NotesApp& app, const ItemId& id) {
  const LoadedFolder* folder = find_folder(app, id);
  auto entry = [](Action action, std::string label, const ui::Icon* icon = nullptr) {
    ui::MenuEntry e = ui::MenuEntry::item(static_cast<std::uint32_t>(action), std::move(label));
    if (icon != nullptr) e.icon = *icon;
    return e;
  };
  std::vector<ui::MenuEntry> out;
  out.push_back(entry(Action::NewFolderInside, "New folder inside", &command_icon(Cmd::NewFolder)));
  out.push_back(entry(Action::Rename, "Rename", &command_icon(Cmd::RenameFolder)));
  if (folder != nullptr && folder_parent(app, *folder))
    out.push_back(entry(Action::MoveToTop, "Move to the top"));
  out.push_back(
      entry(Action::ExportMarkdown, "Export as Markdown...", &command_icon(Cmd::ExportMarkdown)));
  // The offer depends on the folder's space. Sharing is offered only with at least one shared
  // keyring, the same condition move_to_space sets before it seals for everyone. A folder that is
  // not loaded is treated as private here.
  if (folder != nullptr && folder->shared) {
    out.push_back(entry(Action::MakePrivate, "Make private..."));
  } else if (app.shared_keyring || app.old_shared_keyring) {
    out.push_back(entry(Action::Share,
                        fmt::format("Share with everyone on {}...", server_label(app)),
                        &command_icon(Cmd::Send)));
  }
  out.push_back(entry(Action::Delete, "Delete", &command_icon(Cmd::DeleteFolder)));
  return out;
}

void run_folder_menu_action(NotesApp& app, ui::Context& ctx, const ItemId& folder,
                            std::uint32_t action) {
  // The folder may have gone between the opening of the menu and the choice, so this can be null
  // and the cases that read it test for that.
  const LoadedFolder* loaded = find_folder(app, folder);
  switch (static_cast<Action>(action)) {
    case Action::NewFolderInside:
      on_folder_msg(app, ctx, FolderMsg::NewFolderIn{folder});
      return;
    case Action::Rename:
      on_folder_msg(app, ctx, FolderMsg::Rename{folder});
      return;
    case Action::Delete:
      on_folder_msg(app, ctx, FolderMsg::Delete{folder});
      return;
    case Action::MoveToTop:
      // Keeps the folder in its own space and drops only its parent, while Share and MakePrivate
      // name the space and drop the parent as well.
      move_folder(app, ctx, folder, loaded != nullptr && loaded->shared, std::nullopt);
      return;
    case Action::ExportMarkdown:
      // The export is queued, not run here; a folder that is gone is queued with an empty name.
      app.output_queue.push_back(OutputRequest::ExportTree{
          loaded != nullptr ? std::string(loaded->folder.name.view()) : std::string(), folder});
      return;
    case Action::Share:
      move_folder(app, ctx, folder, true, std::nullopt);
      return;
    case Action::MakePrivate:
      move_folder(app, ctx, folder, false, std::nullopt);
      return;
  }
  // Reached only when action matches no case, since each case above returns.
  base::expects(false, "a folder menu entry");
}

// Returns whether any step took something. The results are joined with |= and not ||, so an
// earlier true does not keep later steps from running.
bool notes_menu_action(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events) {
  ui::Context& loop = ctx.loop;
  const ui::WindowState& state = ctx.state;
  bool any = crumbs(app, state, events);                                 // 1
  // Must come before steps 3 and 4, which change app.place: asked afterwards, a first click on
  // folder B would already find B chosen and pass for a second click.
  const bool on_chosen_folder = clicked_the_chosen_folder(app, events);  // 2
  any |= places(app, loop, state, events);                               // 3
  bool tree_chose = false;
  any |= folder_trees(app, loop, state, events, tree_chose);  // 4
  // Waiting for the trees lets a new choice in the same frame win over the return to all notes.
  if (on_chosen_folder && !tree_chose) {                      // 5
    app.place = SidebarPlace::AllNotes{};
    any = true;
  }
  for (const ui::Event& e : events) {  // 6
    if (e.kind == ui::EventKind::Dropped) any |= dropped(app, loop, e);
    if (e.kind == ui::EventKind::ContextRequest) any |= context_request(app, state, e);
  }
  any |= folder_menu_events(app, loop, state, events);                            // 7
  // These checks read the state as it is now, so a dialog that an earlier step has just opened
  // already gets this frame's events.
  if (app.folder_dialog) any |= folder_dialog_events(app, loop, state, events);   // 8
  if (app.folder_delete) any |= folder_delete_answers(app, loop, state, events);  // 9
  if (app.dialogs.share) any |= share_answers(app, ctx, events);                  // 10
  // 11. The editor pane's folder picker files the open note; one never stored has no row yet.
  if (const auto to = picked_folder(app); to && app.open.state == OpenNote::State::Stored) {
    // Copied, so the move does not depend on app.open staying unchanged while it runs.
    const proto::ItemId note = app.open.id;
    move_note(app, loop, note, to->shared, to->folder);
    any = true;
  }
  return any;
}

}  // namespace tovarn::notes_app
