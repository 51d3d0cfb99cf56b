// The folder column as the frame builds it over a real notes.db: its sections and rows in order,
// which row is chosen for each place, the looks of the row table, the shared section's hints,
// tooltips, and the drop places it enters.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/notes_app/folders/sidebar.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::notes_app::testing {
namespace {

using ui::testing::Widget;

// The whole window over a state with its vault keyring, frame by frame.
struct Sidebar {
  Notes n;
  MainView view;
  ui::testing::Driver d{[this](ui::Builder& b) { notes_main_view(*n.app, view, b); },
                        [this](ui::WindowState& state, std::span<const ui::Event> events) {
                          ui::WindowContext ctx{n.ctx(), ui::WindowId{}, state};
                          route_frame(*n.app, view, ctx, events);
                        }};

  ItemId folder(std::string_view name, std::optional<ItemId> parent = std::nullopt,
                bool shared = false) {
    Folder f = folder_of(name, 1);
    f.parent = parent;
    return n.put(f, shared);
  }
  ItemId note(std::string_view text, std::optional<ItemId> in = std::nullopt,
              bool shared = false) {
    Note note = note_of(text, 1, 2);
    note.folder = in;
    return n.put(note, shared);
  }
  void load() {
    ASSERT_TRUE(load_notes(*n.app));
    d.frame();
  }
  Widget column() { return d.find("sidebar"); }
  // The texts of the column, top to bottom, without the counts.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    collect(column(), out);
    return out;
  }
  // A tree's row; keys are unique across the three trees.
  Widget row(std::uint64_t key) { return d.find(ui::tree_row_key(key)); }
  std::uint64_t key(const ItemId& id) { return n.app->nav.row_keys.at(id); }
  // The drop place entered for the widget, if any.
  std::optional<SidebarPlace> drop_place(const Widget& w) {
    const auto at = n.app->nav.drop_places.find(w.id());
    if (at == n.app->nav.drop_places.end()) return std::nullopt;
    return at->second;
  }

 private:
  static void collect(const Widget& w, std::vector<std::string>& out) {
    for (const Widget& c : w.children()) {
      if (c.kind() == ui::Kind::Text) {
        const std::string text(c.text());
        if (text.find_first_not_of("0123456789") != std::string::npos) out.push_back(text);
      }
      collect(c, out);
    }
  }
};

TEST(NotesSidebar, WithoutFoldersOrSharedKeysShowsTheLibraryNewFolderAndTheHint) {
  Sidebar s;
  s.load();
  EXPECT_EQ(s.texts(), (std::vector<std::string>{
                           "Library", "All notes", "Unfiled", "Graph", "Folders", "New folder",
                           "Shared on Server",
                           "Shared notes show once tovarn notes has reached Server."}));
  EXPECT_EQ(s.d.find("new-folder").tooltip(), "New folder (Ctrl+Shift+N)");
  EXPECT_EQ(s.row(kGraphRow).tooltip(), "Graph (Ctrl+G)");
  EXPECT_EQ(s.column().style().width, ui::Dim::px(kSidebarWidth));
}

TEST(NotesSidebar, ShowsPrivateAndSharedTreesWithCountsAndTheUnfiledSharedRowWhenItHasNotes) {
  Sidebar s;
  s.n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId work = s.folder("Work");
  const ItemId plans = s.folder("Plans", work);
  const ItemId team = s.folder("Team", std::nullopt, true);
  s.note("# In plans", plans);
  s.note("# In plans too", plans);
  s.note("# Loose");
  // Its folder was deleted on another device: it counts as unfiled.
  s.note("# Orphan", new_id());
  s.note("# Team note", team, true);
  s.load();

  EXPECT_EQ(s.texts(), (std::vector<std::string>{
                           "Library", "All notes", "Unfiled", "Graph", "Folders", "Work", "Plans",
                           "New folder", "Shared on Server", "Team", "New shared folder"}))
      << "no shared note lies outside a shared folder";
  EXPECT_FALSE(s.d.try_find("shared-unfiled"));
  EXPECT_EQ(s.d.find("new-shared-folder").tooltip(), "");

  const FolderRowTable& rows = *s.n.app->nav.rows;
  EXPECT_EQ(rows.get(kAllNotesRow)->number, 5u);
  EXPECT_EQ(rows.get(kAllNotesRow)->role, RowRole::AllNotes);
  EXPECT_EQ(rows.get(kUnfiledRow)->number, 2u);
  EXPECT_EQ(rows.get(kGraphRow)->number, 0u);
  const FolderRowLook plans_look = *rows.get(s.key(plans));
  EXPECT_EQ(plans_look.second_text, "Work / Plans");
  EXPECT_EQ(plans_look.number, 2u);
  EXPECT_EQ(plans_look.role, RowRole::Folder);
  EXPECT_TRUE(plans_look.folder);
  EXPECT_EQ(s.row(s.key(plans)).tooltip(), "Work / Plans");
  EXPECT_TRUE(s.row(s.key(plans)).draggable());
  EXPECT_FALSE(s.row(kAllNotesRow).draggable());
  EXPECT_TRUE(s.row(kUnfiledRow).drop_target());

  s.note("# Shared loose", std::nullopt, true);
  s.load();
  const Widget unfiled = s.d.find("shared-unfiled");
  EXPECT_EQ(unfiled.descendant(ui::Kind::Text).text(), "In no shared folder");
  EXPECT_EQ(unfiled.children().back().text(), "1");
  EXPECT_EQ(*click_message(*s.n.app, unfiled.id()),
            NotesMsg{NotesMsg::Folder{FolderMsg::ChoosePlace{SidebarPlace::SharedUnfiled{}}}});
  EXPECT_EQ(*click_message(*s.n.app, s.d.find("new-shared-folder").id()),
            NotesMsg{NotesMsg::Folder{FolderMsg::NewSharedFolder{}}});
  EXPECT_EQ(*click_message(*s.n.app, s.d.find("new-folder").id()),
            NotesMsg{NotesMsg::Folder{FolderMsg::NewFolderIn{}}});
}

TEST(NotesSidebar, EntersItsHeadingsTheUnfiledSharedRowAndTheBottomAsDropPlaces) {
  Sidebar s;
  s.n.app->shared_keyring = keyring_of({1}, 50);
  s.note("# Shared loose", std::nullopt, true);
  s.load();
  const Widget folders = s.d.find_text("Folders").parent();
  const Widget shared = s.d.find_text("Shared on Server").parent();
  EXPECT_EQ(s.drop_place(folders), SidebarPlace{SidebarPlace::AllNotes{}});
  EXPECT_EQ(folders.tooltip(), "Drop a folder here to move it to the top");
  EXPECT_EQ(s.drop_place(shared), SidebarPlace{SidebarPlace::SharedUnfiled{}});
  EXPECT_EQ(shared.tooltip(),
            "Drop a folder or a note here to share it with everyone on this server");
  EXPECT_EQ(s.drop_place(s.d.find("shared-unfiled")),
            SidebarPlace{SidebarPlace::SharedUnfiled{}});
  EXPECT_EQ(s.drop_place(s.d.find("drop-area")), SidebarPlace{SidebarPlace::AllNotes{}});
  for (const char* key : {"drop-area", "shared-unfiled"}) EXPECT_TRUE(s.d.find(key).drop_target());
  EXPECT_FALSE(s.drop_place(s.d.find_text("Library").parent()));
  EXPECT_EQ(s.n.app->nav.drop_places.size(), 4u);
}

TEST(NotesSidebar, ChoosesTheRowOfThePlaceInItsTreeAndTheGraphRowWhileTheGraphShows) {
  Sidebar s;
  s.n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId work = s.folder("Work");
  const ItemId team = s.folder("Team", std::nullopt, true);
  s.note("# Shared loose", std::nullopt, true);
  s.load();
  struct Case {
    const char* name;
    SidebarPlace place;
    bool graph;
    std::optional<std::uint64_t> places, mine, shared;
    bool unfiled_chosen;
  };
  const std::uint64_t w = s.key(work), t = s.key(team);
  const Case cases[] = {
      {"all notes", SidebarPlace::AllNotes{}, false, kAllNotesRow, {}, {}, false},
      {"unfiled", SidebarPlace::Unfiled{}, false, kUnfiledRow, {}, {}, false},
      {"shared unfiled", SidebarPlace::SharedUnfiled{}, false, {}, {}, {}, true},
      {"private folder", SidebarPlace::InFolder{work}, false, {}, w, {}, false},
      {"shared folder", SidebarPlace::InFolder{team}, false, {}, {}, t, false},
      {"shared folder, graph", SidebarPlace::InFolder{team}, true, kGraphRow, {}, {}, false},
      {"shared unfiled, graph", SidebarPlace::SharedUnfiled{}, true, kGraphRow, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.n.app->place = c.place;
    s.n.app->graph_shown = c.graph;
    s.d.frame();
    EXPECT_EQ(s.n.app->nav.places.selected(), c.places);
    EXPECT_EQ(s.n.app->nav.private_folders.selected(), c.mine);
    EXPECT_EQ(s.n.app->nav.shared_folders.selected(), c.shared);
    EXPECT_EQ(s.d.find("shared-unfiled").style().background,
              c.unfiled_chosen ? ui::Paint::of(ui::Role::Selection) : ui::Paint::none());
  }
}

TEST(NotesSidebar, UnfoldsFoldersWithChildFoldersThatTheUserDidNotFold) {
  Sidebar s;
  const ItemId work = s.folder("Work");
  const ItemId plans = s.folder("Plans", work);
  const ItemId y2024 = s.folder("2024", plans);
  const ItemId home = s.folder("Home");
  const ItemId garden = s.folder("Garden", home);
  s.load();
  const auto keys = [&](std::initializer_list<ItemId> ids) {
    std::vector<std::uint64_t> out;
    for (const ItemId& id : ids) out.push_back(s.key(id));
    return out;
  };
  const NotesApp& app = *s.n.app;
  const FolderChildren children = folder_children(app);
  std::vector<std::uint64_t> expected = keys({work, plans, home});
  std::vector<std::uint64_t> got =
      expanded_folder_keys(app.loaded_folders, {}, children, app.nav.row_keys);
  std::ranges::sort(expected);
  std::ranges::sort(got);
  EXPECT_EQ(got, expected) << "leaves are never unfolded";
  EXPECT_EQ(expanded_folder_keys(app.loaded_folders, {home}, children, app.nav.row_keys).size(), 2u);
  EXPECT_EQ(app.nav.private_folders.expanded().size(), 3u);
  EXPECT_TRUE(s.row(s.key(y2024)));
  EXPECT_TRUE(s.row(s.key(garden)));

  s.n.app->collapsed_folders.insert(home);
  s.d.frame();
  EXPECT_FALSE(s.d.try_find(ui::tree_row_key(s.key(garden))));
}

TEST(NotesSidebar, SplitsTopLevelFoldersBySharingAndUnknownOnesArePrivate) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId a = n.put(folder_of("A", 1));
  const ItemId b = n.put(folder_of("B", 1), true);
  ASSERT_TRUE(load_notes(*n.app));
  const ItemId gone = new_id();
  const std::vector<FolderChild> top{{"B", b}, {"Gone", gone}, {"A", a}};
  EXPECT_EQ(split_by_shared_folder(top, *n.app),
            (SplitFolders{.shared = {{"B", b}}, .others = {{"Gone", gone}, {"A", a}}}));
}

TEST(NotesSidebar, TheSharedSectionNamesTheServerOrSaysWhyItsNotesDoNotShow) {
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> problem;
    std::string heading, hint;
  };
  const Case cases[] = {
      {"named", "Home", {}, "Shared on Home", "Shared notes show once tovarn notes has reached Home."},
      {"no name", "", {}, "Shared on the server",
       "Shared notes show once tovarn notes has reached the server."},
      {"shared.keys unreadable", "Home", "the file is damaged", "Shared on Home",
       "Shared notes do not show: the file is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sidebar s;
    s.n.app->profiles[0].label = c.label;
    s.n.app->shared_problem = c.problem;
    s.load();
    EXPECT_TRUE(s.d.try_find_text(c.heading));
    EXPECT_EQ(s.d.find("shared-hint").descendant(ui::Kind::Text).text(), c.hint);
    EXPECT_FALSE(s.d.try_find("shared-folders"));
    EXPECT_FALSE(s.d.try_find("new-shared-folder"));
  }
}

}  // namespace
}  // namespace tovarn::notes_app::testing
