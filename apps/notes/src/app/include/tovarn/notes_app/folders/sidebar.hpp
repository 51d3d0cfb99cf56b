#pragma once
// The folder column: "Library" with its places tree, the private folders with "New folder", the
// folders shared on the server with "In no shared folder" and "New shared folder", and the
// drop area below them. Built on every frame from the state; what a click, a right-click or a
// drop on it does is the sidebar's events' (events.hpp).
//
//   ... the main row, after clear_frame_tables(app.nav):
//   if (folder_column) sidebar(app, b, main_row);
//
// It fills the shared row table (a look for every row key the trees may draw), enters its
// headings, "In no shared folder" and the drop area as drop places, and registers the clicks of
// its action rows. The trees' rows are entered as folder drag sources and drop rows by
// `folder_tree_widget` (nav.hpp).

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/folders/place.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::notes_app {

// The sidebar's width; it never gets narrower.
inline constexpr float kSidebarWidth = 220;

// Builds the sidebar under the main row.
void sidebar(NotesApp& app, ui::Builder& b, ui::WidgetId main_row);

// A section heading ("Library", "Folders", ...) under `parent`; returns its widget. A heading
// that takes drops is asked for by `b.drop_target()` and `b.tooltip()` just before, with
// `drop_target` set for its padding.
ui::WidgetId sidebar_heading(ui::Builder& b, ui::WidgetId parent, std::string_view text,
                             bool drop_target = false);

// Gives the next widget built (the "New folder" row) the New folder command's tooltip, with its
// shortcut: "New folder (Ctrl+Shift+N)".
void set_new_folder_tooltip(ui::Builder& b, const NotesApp& app);

// The top-level folders, in their order, split into the shared ones and the rest; an entry that
// names no loaded folder goes with the rest.
struct SplitFolders {
  std::vector<FolderChild> shared{};
  std::vector<FolderChild> others{};
  friend bool operator==(const SplitFolders&, const SplitFolders&) = default;
};
[[nodiscard]] SplitFolders split_by_shared_folder(std::span<const FolderChild> top,
                                                  const NotesApp& app);

// The row keys of the folders that hold a child folder and are not folded, in the loaded
// order; folders without a row key yet are left out. The folder trees unfold exactly these.
[[nodiscard]] std::vector<std::uint64_t> expanded_folder_keys(
    std::span<const LoadedFolder> folders, const std::set<proto::ItemId>& collapsed,
    const FolderChildren& children, const std::map<proto::ItemId, std::uint64_t>& row_keys);

// "Shared on Home", or "Shared on the server" for a server without a name.
[[nodiscard]] std::string shared_heading(const NotesApp& app);

}  // namespace tovarn::notes_app
