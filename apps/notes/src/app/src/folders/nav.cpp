/*
 * Keeps the state of the folder column and builds its trees and rows. folder_row_key gives folders
 * numeric row keys, folder_tree_items builds nested entries with them, and folder_tree_widget
 * shows the entries and records which widget stands for which folder, for drags and drops. How a
 * row looks comes from a shared FolderRowTable, which must hold a look for a key before its row is
 * built. clear_frame_tables has to run before a frame's first tree and not between the two, as
 * both add to the same tables.
 */
#include "tovarn/notes_app/folders/nav.hpp"

#include <fmt/format.h>

#include "tovarn/base/check.hpp"

namespace tovarn::notes_app {

using proto::ItemId;

void FolderRowTable::set(std::uint64_t key, FolderRowLook look) {
  std::scoped_lock lock(mutex_);
  looks_.insert_or_assign(key, std::move(look));
}

// Returns a copy, so the caller can go on using the look after the lock is released, even if set
// replaces it meanwhile.
std::optional<FolderRowLook> FolderRowTable::get(std::uint64_t key) const {
  std::scoped_lock lock(mutex_);
  auto it = looks_.find(key);
  if (it == looks_.end()) return std::nullopt;
  return it->second;
}

namespace {

// The row callback holds its own share of the table, so the table lives as long as any tree that
// may still build rows from it.
ui::TreeList folder_tree(const std::shared_ptr<FolderRowTable>& rows,
                         std::vector<ui::TreeItem> items = {}) {
  return ui::TreeList(
      kFolderRowHeight,
      [rows](ui::Builder& b, ui::TreeRowBuild& row) { folder_row(*rows, b, row); },
      std::move(items));
}

ui::TreeList places_tree(const std::shared_ptr<FolderRowTable>& rows) {
  return folder_tree(rows, {{.label = "All notes", .children = {}, .key = kAllNotesRow},
                            {.label = "Unfiled", .children = {}, .key = kUnfiledRow},
                            {.label = "Graph", .children = {}, .key = kGraphRow}});
}

}  // namespace

// Members are initialised in the order of their declaration, so rows must be declared before the
// trees that copy it.
PlaceNav::PlaceNav()
    : rows(std::make_shared<FolderRowTable>()),
      places(places_tree(rows)),
      private_folders(folder_tree(rows)),
      shared_folders(folder_tree(rows)),
      breadcrumb("Folder") {}

// Fresh trees start without the old folder items, expansion and selection. The row table and the
// folder keys stay, so a folder keeps its key.
void discard_trees(PlaceNav& nav) {
  nav.places = places_tree(nav.rows);
  nav.private_folders = folder_tree(nav.rows);
  nav.shared_folders = folder_tree(nav.rows);
}

void clear_frame_tables(PlaceNav& nav) {
  nav.drop_places.clear();
  nav.folder_drag_sources.clear();
  nav.folder_drop_rows.clear();
}

// A new folder gets the next number, taken from the map's size before the insertion: with two
// folders known, the third gets kFirstFolderRow + 2. A known folder keeps its key. Single entries
// must not be removed from row_keys, or the size would fall and a key could be given out twice.
std::uint64_t folder_row_key(PlaceNav& nav, const ItemId& folder) {
  auto [at, added] = nav.row_keys.try_emplace(folder, kFirstFolderRow + nav.row_keys.size());
  if (added) nav.row_folders.emplace(at->second, folder);
  return at->second;
}

namespace {

// Nesting shown in a folder tree. Stored chains can be as deep as anyone on the server makes
// them; the rows below this depth are left out rather than run the stack out.
constexpr std::size_t kMostTreeDepth = 32;

std::vector<ui::TreeItem> tree_items(PlaceNav& nav, const FolderChildren& children,
                                     const std::optional<ItemId>& parent, std::size_t depth) {
  std::vector<ui::TreeItem> out;
  auto it = children.find(parent);
  // Depth starts at 0, so rows exist at depths 0 to 31, and a folder at 31 gets an empty child
  // list. A folder without an entry in the map ends its branch the same way.
  if (it == children.end() || depth >= kMostTreeDepth) return out;
  out.reserve(it->second.size());
  for (const FolderChild& child : it->second) {
    out.push_back({.label = child.name,
                   .children = tree_items(nav, children, child.id, depth + 1),
                   .key = folder_row_key(nav, child.id),
                   .flag = false});
  }
  return out;
}

}  // namespace

std::vector<ui::TreeItem> folder_tree_items(PlaceNav& nav, const FolderChildren& children,
                                            const std::optional<ItemId>& parent) {
  return tree_items(nav, children, parent, 0);
}

ui::WidgetId folder_tree_widget(PlaceNav& nav, bool shared, ui::Builder& b, ui::WidgetId parent,
                                std::vector<ui::TreeItem> entries,
                                std::vector<std::uint64_t> expanded,
                                std::optional<std::uint64_t> selected) {
  ui::TreeList& tree = shared ? nav.shared_folders : nav.private_folders;
  // The items are replaced only when they differ, while expansion and selection are handed over on
  // each call.
  if (tree.items() != entries) tree.set_items(std::move(entries));
  tree.set_expanded(std::move(expanded));
  tree.set_selected(selected);
  const ui::WidgetId widget = tree.view(b, parent);
  // Row widgets come from the view call above, so the tables can be filled only now. The same row
  // serves as drag source and as drop target.
  for (const ui::TreeRowId& row : tree.rows()) {
    auto folder = nav.row_folders.find(row.key);
    if (folder == nav.row_folders.end()) continue;
    nav.folder_drag_sources.insert_or_assign(row.widget, folder->second);
    nav.folder_drop_rows.insert_or_assign(row.widget, folder->second);
  }
  return widget;
}

void folder_row(const FolderRowTable& table, ui::Builder& b, ui::TreeRowBuild& row) {
  const ui::TreeRow& r = row.row();
  const std::optional<FolderRowLook> look = table.get(r.key);
  // A key without a look stops here, because the lines below read the look without a further test.
  if (!look) base::fault(fmt::format("no look for the folder column's node {}", r.key));

  if (look->second_text) row.look.tooltip = *look->second_text;
  row.look.style.radius = 6;
  row.look.style.padding.left = 0;
  row.look.style.padding.right = 10;
  row.look.role = static_cast<std::uint32_t>(look->role);
  row.look.flag = look->folder;

  const ui::WidgetId at = row.open(b);
  if (!look->icon.empty())
    b.icon(at, look->icon, 16, ui::Paint::of(r.selected ? ui::Role::Accent : ui::Role::Muted),
           ui::Style{}.shrink_by(0));
  ui::TextStyle label = ui::TextStyle{}.elided();
  if (r.selected) label.bold();
  // A cut label takes the room the row leaves over, which keeps the number at the row's end.
  b.text(b.column(at, ui::Style{}.grow_by(1)), r.label, label);
  // A number of zero is not drawn.
  if (look->number != 0)
    b.text(at, fmt::format("{}", look->number), ui::TextStyle{}.sized(12).role(ui::Role::Muted));
}

}  // namespace tovarn::notes_app
