#pragma once
// What the user does to places and folders in one frame: crumbs and tree rows chosen, rows
// folded, the graph shown and hidden from the places tree, notes and folders dropped, the folder
// context menu opened and its entries chosen, the folder dialog's keyboard, the answers of the
// two confirmations and the folder picked for the open note in the editor pane. The update runs
// it once, after the frame's messages and commands:
//
//   changed |= notes_menu_action(app, ctx, events);
//
// It reads the tables the last view filled (nav.hpp: drop places, folder drag sources and drop
// rows; the note list's note drag sources) and ignores events on widgets they do not name. The
// actions themselves, and their failures, are the folder actions' (actions.hpp, share.hpp).

#include <cstdint>
#include <span>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::notes_app {

// The folder context menu's entries, by the action id each carries.
enum class FolderMenuAction : std::uint32_t {
  NewFolderInside = 1,
  Rename = 2,
  Delete = 3,
  MoveToTop = 4,
  ExportMarkdown = 5,
  Share = 6,
  MakePrivate = 7,
};

// The menu for a folder, in its order: "New folder inside", "Rename", "Move to the top" (only
// below another folder), "Export as Markdown...", "Make private..." for a shared folder or
// "Share with everyone on {}..." for a private one while a shared keyring is at hand, "Delete".
[[nodiscard]] std::vector<ui::MenuEntry> folder_menu_entries(const NotesApp& app,
                                                             const proto::ItemId& folder);

// Carries out the entry `action` of the menu over `folder`.
void run_folder_menu_action(NotesApp& app, ui::Context& ctx, const proto::ItemId& folder,
                            std::uint32_t action);

// The frame's events of the folder views, in their fixed order. True when any was handled.
bool notes_menu_action(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events);

}  // namespace tovarn::notes_app
