#pragma once
// The folder column's and the note list's navigation state: the sidebar's three trees with the
// row table they share, the folders' row keys, the note list's breadcrumb, and the tables the
// views fill each frame to say which widget stands for which place or folder.
//
//   PlaceNav nav;                                     // once, with the app state
//   nav.private_folders.set_items(folder_tree_items(nav, children, std::nullopt));
//   nav.rows->edit([&](FolderRowLooks& looks) { looks[folder_row_key(nav, id)] = look; });
//   ...each frame, before the main row is built: clear_frame_tables(nav);
//   ...an event on row key k: nav.row_folders.at(k) is its folder.
//
// Row keys: 1 to 3 are the places tree's rows; folders get 16, 17, ... in the order they are
// first asked for, and keep their key for the life of the window (renames and moves too), so a
// row's widgets and the user's hold on it survive any change of the tree.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovarn/notes_app/folders/place.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/kit/breadcrumb.hpp"
#include "tovarn/ui/kit/tree_list.hpp"

namespace tovarn::notes_app {

// The places tree's rows.
inline constexpr std::uint64_t kAllNotesRow = 1;
inline constexpr std::uint64_t kUnfiledRow = 2;
inline constexpr std::uint64_t kGraphRow = 3;
// The first folder's row key; keys below it are never a folder's.
inline constexpr std::uint64_t kFirstFolderRow = 16;
// Every tree's row height.
inline constexpr float kFolderRowHeight = 30;

// What a row's look tells its style.
enum class RowRole : std::uint32_t { Graph = 0, Unfiled = 1, AllNotes = 2, Folder = 3 };

// What a row of the folder column shows besides its label.
struct FolderRowLook {
  ui::Icon icon{};                           // empty: none; its id stamps the picture
  std::optional<std::string> second_text{};  // the row's tooltip when given
  std::uint64_t number = 0;                  // shown at the row's end; 0 shows nothing
  RowRole role = RowRole::Folder;
  bool folder = false;
  friend bool operator==(const FolderRowLook&, const FolderRowLook&) = default;
};
using FolderRowLooks = std::unordered_map<std::uint64_t, FolderRowLook>;

// The looks by row key, shared by the window's state (which fills it each frame) and the row
// builders the three trees keep. Each access holds the lock only for itself.
class FolderRowTable {
 public:
  // Runs `f` on the looks under the lock.
  template <class F>
  void edit(F&& f) {
    std::scoped_lock lock(mutex_);
    std::forward<F>(f)(looks_);
  }
  void set(std::uint64_t key, FolderRowLook look);
  // A copy of the key's look; none when it has no entry.
  [[nodiscard]] std::optional<FolderRowLook> get(std::uint64_t key) const;

 private:
  mutable std::mutex mutex_;
  FolderRowLooks looks_;
};

struct PlaceNav {
  // "All notes", "Unfiled" and "Graph", then the two folder trees; all draw their rows with
  // `folder_row` over `rows`.
  std::shared_ptr<FolderRowTable> rows;
  ui::TreeList places;
  ui::TreeList private_folders;
  ui::TreeList shared_folders;

  // The note list's breadcrumb (labelled "Folder") and the place of each of its crumbs.
  ui::Breadcrumb breadcrumb;
  std::vector<SidebarPlace> crumb_places{};

  // This frame's drop places (widget → place: the sidebar's headings and rows, the note list's
  // chips), folder drag sources (widget → folder: tree rows and folder chips) and folder drop
  // rows (widget → folder: tree rows). Emptied before the main row is built.
  std::unordered_map<ui::WidgetId, SidebarPlace> drop_places{};
  std::unordered_map<ui::WidgetId, proto::ItemId> folder_drag_sources{};
  std::unordered_map<ui::WidgetId, proto::ItemId> folder_drop_rows{};

  // Each folder's row key, and back.
  std::map<proto::ItemId, std::uint64_t> row_keys{};
  std::unordered_map<std::uint64_t, proto::ItemId> row_folders{};

  PlaceNav();
  PlaceNav(const PlaceNav&) = delete;
  PlaceNav& operator=(const PlaceNav&) = delete;
};

// Empties the per-frame drop places, folder drag sources and folder drop rows; the main view
// calls it before it builds the sidebar and the note list.
void clear_frame_tables(PlaceNav& nav);

// The three trees as they start, their entries, unfolded rows and choice forgotten; the row keys
// stay. While the hub lends no keys the trees go, so the notes that come back refill them anew.
void discard_trees(PlaceNav& nav);

// The folder's row key, given the first time it is asked for.
std::uint64_t folder_row_key(PlaceNav& nav, const proto::ItemId& folder);

// The tree entries under `parent` (none: the top level), from the children map, built down to
// the leaves but no deeper than 32 levels; each folder gets its row key on the way.
[[nodiscard]] std::vector<ui::TreeItem> folder_tree_items(
    PlaceNav& nav, const FolderChildren& children, const std::optional<proto::ItemId>& parent);

// Builds one of the sidebar's folder trees (the shared one when `shared`) under `parent`. The
// tree is handed `entries` only when they differ from the ones it holds, so an unchanged tree
// keeps what its widgets hold; it shows `expanded` unfolded and `selected` chosen. Every row it
// builds that stands for a folder is entered, for this frame, as a folder drag source and as a
// folder drop row. Returns the tree's widget.
ui::WidgetId folder_tree_widget(PlaceNav& nav, bool shared, ui::Builder& b, ui::WidgetId parent,
                                std::vector<ui::TreeItem> entries,
                                std::vector<std::uint64_t> expanded,
                                std::optional<std::uint64_t> selected);

// The row builder of all three trees: the row's look from the table (a row without an entry
// is a fault of the view that filled it), then its icon, its label and its number.
void folder_row(const FolderRowTable& table, ui::Builder& b, ui::TreeRowBuild& row);

}  // namespace tovarn::notes_app
