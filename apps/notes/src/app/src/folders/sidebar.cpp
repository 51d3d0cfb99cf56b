/*
 * Builds the left column of the notes window from the app state: the library places, the private
 * folder tree, the shared section and a drop area below them. Each build counts the notes, groups
 * the folders by parent, splits the top-level ones into shared and others, and turns both groups
 * into tree items. The look of each loaded folder's row goes into a table keyed by row key, which
 * the trees' row builders read. Widgets that take drops are entered in the drop_places of nav with
 * the place they stand for, and action rows register the message a click sends. Keys, tooltips and
 * drop marks are given to the builder just before the widget they belong to, so the order of those
 * calls matters.
 */
#include "tovarn/notes_app/folders/sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/folders/nav.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/places.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;
using ui::Edges;
using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;

constexpr std::string_view kFoldersTip = "Drop a folder here to move it to the top";
constexpr std::string_view kSharedTip =
    "Drop a folder or a note here to share it with everyone on this server";

const ui::Icon& page_icon() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost nothing.
  static const ui::Icon icon = line_icon(
      R"(<rect x="5" y="3" width="14" height="18" rx="2"/><path d="M9 8h6M9 12h6M9 16h3"/>)");
  return icon;
}
const ui::Icon& tray_icon() {
  static const ui::Icon icon = line_icon(
      R"(<path d="M3 13l2.6-7.4A1.5 1.5 0 0 1 7 4.5h10a1.5 1.5 0 0 1 1.4 1.1L21 13v5.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/>)"
      R"(<path d="M3 13h5l1.5 2.5h5L16 13h5"/>)");
  return icon;
}
const ui::Icon& folder_icon() {
  static const ui::Icon icon = line_icon(
      R"(<path d="M3 6.5a1.5 1.5 0 0 1 1.5-1.5h4.6l2 2.5h8.4a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z"/>)");
  return icon;
}
const ui::Icon& plus_icon() {
  return command_icon(Cmd::New);
}

std::string server_name(const NotesApp& app) {
  return server_label(app);
}

// Every folder's path ("Work / Plans"), from the top down the children map in one pass: asking
// for each folder's path alone walks its ancestors through an index built per call.
std::map<ItemId, std::string> folder_paths(const FolderChildren& children) {
  std::map<ItemId, std::string> paths;
  // Children still to visit, each with its parent's finished path. The path pointers lead into the
  // map being filled, which works because std::map never moves its nodes when it grows; a
  // container that moves its elements would leave them dangling.
  std::vector<std::pair<const FolderChild*, const std::string*>> stack;
  const auto push_children = [&](const std::optional<ItemId>& parent, const std::string* above) {
    const auto at = children.find(parent);
    // A folder without an entry has nothing below it, and the walk ends on that branch.
    if (at == children.end()) return;
    for (const FolderChild& child : at->second) stack.emplace_back(&child, above);
  };
  // The walk starts at the folders without a parent. A folder that cannot be reached from there
  // gets no path here, so the caller must be ready for a missing one.
  push_children(std::nullopt, nullptr);
  while (!stack.empty()) {
    const auto [child, above] = stack.back();
    stack.pop_back();
    // A top-level folder has no path above it and gets its bare name. With "Work" holding "Plans"
    // and that holding "Old", the paths become "Work", "Work / Plans" and "Work / Plans / Old".
    auto [at, added] = paths.try_emplace(
        child->id, above == nullptr ? child->name : fmt::format("{} / {}", *above, child->name));
    // A folder is listed under one parent only; the check keeps a damaged map from looping.
    if (added) push_children(child->id, &at->second);
  }
  return paths;
}

// The look of every row the three trees may draw, brought up to date.
void fill_row_table(NotesApp& app, const NoteCounts& counts, const FolderChildren& children) {
  const std::map<ItemId, std::string> paths = folder_paths(children);
  // Keys are handed out before the table is locked: the trees' row builders only read it.
  std::vector<std::pair<std::uint64_t, FolderRowLook>> folders;
  folders.reserve(app.loaded_folders.size());
  for (const LoadedFolder& f : app.loaded_folders) {
    const auto count = counts.per_folder.find(f.id);
    const auto path = paths.find(f.id);
    // A folder the walk did not reach has its path worked out on its own by folder_path, and one
    // without an entry in the counts shows 0.
    folders.emplace_back(
        folder_row_key(app.nav, f.id),
        FolderRowLook{.icon = folder_icon(),
                      .second_text = path == paths.end() ? folder_path(app, f.id) : path->second,
                      .number = count == counts.per_folder.end() ? 0 : count->second,
                      .role = RowRole::Folder,
                      .folder = true});
  }
  // All the looks change under one edit, with the slower path and count lookups already done.
  // Former looks are overwritten, but those of folders that are no longer loaded are not taken out
  // here.
  app.nav.rows->edit([&](FolderRowLooks& looks) {
    looks.insert_or_assign(kAllNotesRow, FolderRowLook{.icon = page_icon(),
                                                       .second_text = std::nullopt,
                                                       .number = counts.total,
                                                       .role = RowRole::AllNotes,
                                                       .folder = false});
    looks.insert_or_assign(kUnfiledRow, FolderRowLook{.icon = tray_icon(),
                                                      .second_text = std::nullopt,
                                                      .number = counts.unfiled,
                                                      .role = RowRole::Unfiled,
                                                      .folder = false});
    looks.insert_or_assign(kGraphRow, FolderRowLook{.icon = command_icon(Cmd::Graph),
                                                    .second_text = command_tooltip(Cmd::Graph),
                                                    .number = 0,
                                                    .role = RowRole::Graph,
                                                    .folder = false});
    for (auto& [key, look] : folders) looks.insert_or_assign(key, std::move(look));
  });
}

// Turns one group of top-level folders into tree items, in the order given. Only the top level is
// handled here; folder_tree_items makes the levels beneath from the same children map.
std::vector<ui::TreeItem> tree_entries(PlaceNav& nav, const FolderChildren& children,
                                       const std::vector<FolderChild>& top) {
  std::vector<ui::TreeItem> out;
  out.reserve(top.size());
  for (const FolderChild& child : top) {
    // Children first: they get their row keys before their parent, as deeper levels do.
    std::vector<ui::TreeItem> below = folder_tree_items(nav, children, child.id);
    out.push_back({.label = child.name,
                   .children = std::move(below),
                   .key = folder_row_key(nav, child.id),
                   .flag = false});
  }
  return out;
}

// The chosen folder's row in the tree of its namespace, while the graph is hidden.
std::optional<std::uint64_t> chosen_folder_row(NotesApp& app, bool shared) {
  // With the graph shown, the Graph row among the places is the selected one, so neither folder
  // tree may mark a row as well.
  if (app.graph.is_shown) return std::nullopt;
  const auto* in = app.place.get_if<SidebarPlace::InFolder>();
  if (in == nullptr) return std::nullopt;
  const LoadedFolder* folder = find_folder(app, in->folder);
  // Each tree asks with its own value of shared, so a chosen folder is marked in one tree at most:
  // for a shared folder the private tree's call ends here. A folder that is not loaded is marked
  // in neither.
  if (folder == nullptr || folder->shared != shared) return std::nullopt;
  return folder_row_key(app.nav, in->folder);
}

// The graph wins over whatever place is set. A chosen folder or the shared unfiled place gives
// nullopt, which clears the selection in this list, because those are marked in the trees or on
// the shared section's own row.
std::optional<std::uint64_t> chosen_place_row(const NotesApp& app) {
  if (app.graph.is_shown) return kGraphRow;
  if (app.place.is<SidebarPlace::AllNotes>()) return kAllNotesRow;
  if (app.place.is<SidebarPlace::Unfiled>()) return kUnfiledRow;
  return std::nullopt;
}

// The gap may not shrink, so it keeps its 10 px when the column runs short of height.
ui::WidgetId spacer(ui::Builder& b, ui::WidgetId parent) {
  return b.column(parent, Style{}.fixed_height(10).shrink_by(0));
}

// The drop mark and the tooltip apply to the next widget made, which is the row inside
// sidebar_heading. Another widget made in between would take them instead. The place is stored
// under the heading's id, so that a drop on it can be looked up.
ui::WidgetId drop_heading(NotesApp& app, ui::Builder& b, ui::WidgetId parent, std::string_view text,
                          std::string_view tooltip, SidebarPlace place) {
  b.drop_target().tooltip(tooltip);
  const ui::WidgetId heading = sidebar_heading(b, parent, text, true);
  app.nav.drop_places.insert_or_assign(heading, std::move(place));
  return heading;
}

// An action row: a button 30 high holding an indent, the icon and the label (and, for "In no
// shared folder", its count after the label).
ui::WidgetId action_row(ui::Builder& b, ui::WidgetId parent, const ui::Icon& icon,
                        std::string_view label, std::optional<std::uint64_t> count = std::nullopt,
                        bool chosen = false) {
  Style s = Style{}
                .pad(Edges{6, 10, 0, 0})
                .spacing(6)
                .rounded(6)
                .align_items(ui::Align::Center)
                .shrink_by(0);
  s.min_height = ui::Dim::px(30);
  s.margin.top = 2;
  if (chosen) s.background = Paint::of(Role::Selection);
  // The button's own label is empty; its visible content is the children added below. It takes
  // clicks but no keyboard focus.
  const ui::WidgetId row =
      b.button(parent, "", {.look = ui::ButtonLook::Row, .chosen = chosen, .focusable = false}, s);
  b.column(row, Style{}.fixed_width(16).shrink_by(0));
  b.icon(row, icon, 16, Paint::of(Role::Muted), Style{}.shrink_by(0));
  // With a count, the label sits in a column that grows and so pushes the number to the right
  // edge. Only nullopt leaves the number out; a count of 0 would be drawn.
  if (count) {
    b.text(b.column(row, Style{}.grow_by(1)), label, TextStyle{}.elided());
    b.text(row, fmt::format("{}", *count), TextStyle{}.sized(12).role(Role::Muted));
  } else {
    b.text(row, label, TextStyle{}.elided());
  }
  return row;
}

// The text wraps, so a long error message runs over several lines instead of being cut at the
// column's width.
ui::WidgetId hint(ui::Builder& b, ui::WidgetId parent, std::string_view text) {
  return b.text(b.column(parent, Style{}.pad(Edges{8, 8, 0, 0})), text,
                TextStyle{}.sized(12).role(Role::Muted).wrapped());
}

}  // namespace

// The drop_target flag changes only the look, adding space above the text and rounded corners. The
// mark that makes the row accept drops must be set on the builder before this call, as
// drop_heading does.
ui::WidgetId sidebar_heading(ui::Builder& b, ui::WidgetId parent, std::string_view text,
                             bool drop_target) {
  Style s = Style{}.pad(Edges{8, 8, 0, 4}).shrink_by(0);
  if (drop_target) {
    s.padding.top = 4;
    s.rounded(6);
  }
  const ui::WidgetId heading = b.row(parent, s);
  b.text(heading, text, TextStyle{.size = 11, .weight = 700}.role(Role::Muted));
  return heading;
}

// The tooltip goes to the next widget made, so this has to be called right before the row it
// describes.
void set_new_folder_tooltip(ui::Builder& b, const NotesApp& /*app*/) {
  b.tooltip(command_tooltip(Cmd::NewFolder));
}

// Puts each top-level folder into exactly one list, keeping the given order within both. A child
// whose folder is not among the loaded ones counts as not shared.
SplitFolders split_by_shared_folder(std::span<const FolderChild> top, const NotesApp& app) {
  SplitFolders out;
  for (const FolderChild& child : top) {
    const LoadedFolder* folder = find_folder(app, child.id);
    (folder != nullptr && folder->shared ? out.shared : out.others).push_back(child);
  }
  return out;
}

// Folders are open unless their id is in the collapsed set, so a new folder starts open. If A
// holds B, C is empty and nothing is collapsed, only A's key comes back. A folder that has no row
// key yet is left out, so the keys must be handed out before this is called.
std::vector<std::uint64_t> expanded_folder_keys(std::span<const LoadedFolder> folders,
                                                const std::set<ItemId>& collapsed,
                                                const FolderChildren& children,
                                                const std::map<ItemId, std::uint64_t>& row_keys) {
  std::vector<std::uint64_t> out;
  for (const LoadedFolder& f : folders) {
    const auto below = children.find(f.id);
    if (below == children.end() || below->second.empty() || collapsed.contains(f.id)) continue;
    if (const auto key = row_keys.find(f.id); key != row_keys.end()) out.push_back(key->second);
  }
  return out;
}

std::string shared_heading(const NotesApp& app) {
  return fmt::format("Shared on {}", server_name(app));
}

// The caller runs clear_frame_tables on nav first; here drop_places only gains entries. Everything
// is built top to bottom, because the order of the calls is the order on the screen.
void sidebar(NotesApp& app, ui::Builder& b, ui::WidgetId main_row) {
  // 1. The column.
  Style column_style = Style{}
                           .fixed_width(kSidebarWidth)
                           .shrink_by(0)
                           .pad(Edges{8, 8, 10, 10})
                           .spacing(1)
                           .fill(Paint::of(Role::WindowBackground));
  column_style.min_width = ui::Dim::px(kSidebarWidth);
  b.key("sidebar");
  const ui::WidgetId column = b.column(main_row, column_style);

  // 2. Counts, the tree's shape, and the entries of both folder trees.
  const NoteCounts counts = note_counts(app);
  const FolderChildren children = folder_children(app);
  SplitFolders top;
  // Without an entry for the top level both groups stay empty, and the trees are built without
  // items.
  if (const auto at = children.find(std::nullopt); at != children.end())
    top = split_by_shared_folder(at->second, app);
  // These calls hand out row keys, so they come before expanded_folder_keys, which passes over
  // folders without one.
  std::vector<ui::TreeItem> private_entries = tree_entries(app.nav, children, top.others);
  std::vector<ui::TreeItem> shared_entries = tree_entries(app.nav, children, top.shared);

  // 3. The looks of every row.
  fill_row_table(app, counts, children);

  // 4, 5. The places.
  sidebar_heading(b, column, "Library");
  app.nav.places.set_selected(chosen_place_row(app));
  b.key("places");
  app.nav.places.view(b, column, Style{}.shrink_by(0));
  spacer(b, column);  // 6

  // 7, 8, 9. The private folders and "New folder".
  drop_heading(app, b, column, "Folders", kFoldersTip, SidebarPlace::AllNotes{});
  // One list serves both trees: it holds the keys of the open folders of either namespace.
  const std::vector<std::uint64_t> expanded =
      expanded_folder_keys(app.loaded_folders, app.collapsed_folders, children, app.nav.row_keys);
  b.key("private-folders");
  folder_tree_widget(app.nav, false, b, column, std::move(private_entries), expanded,
                     chosen_folder_row(app, false));
  set_new_folder_tooltip(b, app);
  b.key("new-folder");
  const ui::WidgetId new_folder = action_row(b, column, plus_icon(), "New folder");
  register_click(app, new_folder, NotesMsg::Folder{FolderMsg::NewFolderIn{}});
  spacer(b, column);  // 10

  // 11. The shared section's heading, then 12 its hint or 13 to 15 its folders.
  drop_heading(app, b, column, shared_heading(app), kSharedTip, SidebarPlace::SharedUnfiled{});
  // Either keyring is enough to show the shared section. With neither, the hint tells the stored
  // problem if there is one, and otherwise that the server has yet to be reached.
  if (!app.shared_keyring && !app.old_shared_keyring) {
    b.key("shared-hint");
    if (app.shared_problem)
      hint(b, column, fmt::format("Shared notes do not show: {}", *app.shared_problem));
    else
      hint(b, column,
           fmt::format("Shared notes show once tovarn notes has reached {}.", server_name(app)));
  } else {
    b.key("shared-folders");
    folder_tree_widget(app.nav, true, b, column, std::move(shared_entries), expanded,
                       chosen_folder_row(app, true));
    // The row is there only while some shared note lies outside the shared folders. When the count
    // falls to 0 it goes, even if its place is the chosen one.
    if (counts.shared_unfiled != 0) {
      const bool chosen = app.place.is<SidebarPlace::SharedUnfiled>() && !app.graph.is_shown;
      b.key("shared-unfiled");
      b.drop_target();
      const ui::WidgetId row =
          action_row(b, column, tray_icon(), "In no shared folder", counts.shared_unfiled, chosen);
      // This row takes drops for the same place as the section's heading, so such a drop is still
      // possible while the row is not shown.
      app.nav.drop_places.insert_or_assign(row, SidebarPlace::SharedUnfiled{});
      register_click(app, row,
                     NotesMsg::Folder{FolderMsg::ChoosePlace{SidebarPlace::SharedUnfiled{}}});
    }
    b.key("new-shared-folder");
    const ui::WidgetId row = action_row(b, column, plus_icon(), "New shared folder");
    register_click(app, row, NotesMsg::Folder{FolderMsg::NewSharedFolder{}});
  }

  // 16. The rest of the height takes drops too.
  Style bottom = Style{}.grow_by(1);
  // The area grows into the height left over, but keeps 48 px to drop on when the folders fill the
  // column. It stands for the same place as the "Folders" heading.
  bottom.min_height = ui::Dim::px(48);
  b.key("drop-area");
  b.drop_target();
  const ui::WidgetId area = b.column(column, bottom);
  app.nav.drop_places.insert_or_assign(area, SidebarPlace::AllNotes{});
}

}  // namespace tovarn::notes_app
