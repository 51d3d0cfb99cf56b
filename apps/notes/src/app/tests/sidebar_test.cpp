// The folder column as the frame builds it over a real notes.db: its sections and rows in order,
// which row is chosen for each place, the looks of the row table, the shared section's hints,
// tooltips, and the drop places it enters.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driven_window.hpp"
#include "storage_testing.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/folders/events.hpp"
#include "tovarn/notes_app/folders/share.hpp"
#include "tovarn/notes_app/folders/sidebar.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace tovarn::notes_app::testing {
namespace {

using ui::testing::Widget;

// The whole window over a state with its vault keyring, frame by frame.
struct Sidebar : DrivenWindow {
  // Only writes the store; tests call load() afterwards to bring the folder into the column. The
  // id it returns is what child folders and notes are given as their parent.
  ItemId folder(std::string_view name, std::optional<ItemId> parent = std::nullopt,
                bool shared = false) {
    Folder f = folder_of(name, 1);
    f.parent = parent;
    return n.put(f, shared);
  }
  ItemId note(std::string_view text, std::optional<ItemId> in = std::nullopt, bool shared = false) {
    Note note = note_of(text, 1, 2);
    note.folder = in;
    return n.put(note, shared);
  }
  void load() {
    // The order matters: the frame builds the column from what was just loaded, and the widgets
    // that tests look up come from the frame drawn last.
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
  // Throws when the folder has no row key, so ask only for folders that have been loaded.
  std::uint64_t key(const ItemId& id) { return n.app->nav.row_keys.at(id); }
  // The drop place entered for the widget, if any.
  std::optional<SidebarPlace> drop_place(const Widget& w) {
    // The result is empty when the widget has no entry of its own, which is how the Library
    // heading is shown to take no drops.
    const auto at = n.app->nav.drop_places.find(w.id());
    if (at == n.app->nav.drop_places.end()) return std::nullopt;
    return at->second;
  }

 private:
  static void collect(const Widget& w, std::vector<std::string>& out) {
    // Takes each child's own text before going down into it, which gives the order in which the
    // column is read.
    for (const Widget& c : w.children()) {
      if (c.kind() == ui::Kind::Text) {
        const std::string text(c.text());
        // Drops a text made only of digits, which is what a count looks like: "2" goes, "All
        // notes" stays. A folder named "2024" would be dropped too, so tests that compare texts()
        // use names with letters.
        if (text.find_first_not_of("0123456789") != std::string::npos) out.push_back(text);
      }
      collect(c, out);
    }
  }
};

// No shared keyring is set, so the hint stands where the shared tree and its New shared folder
// button would be, while the heading stays. "Server" is the label the fixture's profile has unless
// a test changes it.
TEST(NotesSidebar, WithoutFoldersOrSharedKeysShowsTheLibraryNewFolderAndTheHint) {
  Sidebar s;
  s.load();
  EXPECT_EQ(s.texts(),
            (std::vector<std::string>{"Library", "All notes", "Unfiled", "Graph", "Folders",
                                      "New folder", "Shared on Server",
                                      "Shared notes show once tovarn notes has reached Server."}));
  EXPECT_EQ(s.d.find("new-folder").tooltip(), "New folder (Ctrl+Shift+N)");
  EXPECT_EQ(s.row(kGraphRow).tooltip(), "Graph (Ctrl+G)");
  EXPECT_EQ(s.column().style().width, ui::Dim::px(kSidebarWidth));
}

TEST(NotesSidebar, ShowsPrivateAndSharedTreesWithCountsAndTheUnfiledSharedRowWhenItHasNotes) {
  Sidebar s;
  // Having this keyring is what puts the shared tree and the New shared folder button in place of
  // the hint.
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

  EXPECT_EQ(s.texts(), (std::vector<std::string>{"Library", "All notes", "Unfiled", "Graph",
                                                 "Folders", "Work", "Plans", "New folder",
                                                 "Shared on Server", "Team", "New shared folder"}))
      << "no shared note lies outside a shared folder";
  // This row exists only while some shared note lies outside the shared folders. The note added
  // further down makes it appear.
  EXPECT_FALSE(s.d.try_find("shared-unfiled"));
  EXPECT_EQ(s.d.find("new-shared-folder").tooltip(), "");

  const FolderRowTable& rows = *s.n.app->nav.rows;
  // All notes counts both sides: two in Plans, Loose, Orphan and the shared Team note make 5.
  // Unfiled counts Loose and Orphan and leaves out the shared note, which makes 2.
  EXPECT_EQ(rows.get(kAllNotesRow)->number, 5u);
  EXPECT_EQ(rows.get(kAllNotesRow)->role, RowRole::AllNotes);
  EXPECT_EQ(rows.get(kUnfiledRow)->number, 2u);
  EXPECT_EQ(rows.get(kGraphRow)->number, 0u);
  const FolderRowLook plans_look = *rows.get(s.key(plans));
  // The second text is the path from the top and serves as the tooltip too, so that two folders of
  // the same name can be told apart.
  EXPECT_EQ(plans_look.second_text, "Work / Plans");
  EXPECT_EQ(plans_look.number, 2u);
  EXPECT_EQ(plans_look.role, RowRole::Folder);
  EXPECT_TRUE(plans_look.folder);
  EXPECT_EQ(s.row(s.key(plans)).tooltip(), "Work / Plans");
  EXPECT_TRUE(s.row(s.key(plans)).draggable());
  // Folder rows can be dragged and places cannot, though a place such as Unfiled still accepts
  // drops.
  EXPECT_FALSE(s.row(kAllNotesRow).draggable());
  EXPECT_TRUE(s.row(kUnfiledRow).drop_target());

  s.note("# Shared loose", std::nullopt, true);
  s.load();
  const Widget unfiled = s.d.find("shared-unfiled");
  EXPECT_EQ(unfiled.descendant(ui::Kind::Text).text(), "In no shared folder");
  // The count is the row's last child. It is 1 because the Team note lies in a shared folder and
  // only Shared loose does not.
  EXPECT_EQ(unfiled.children().back().text(), "1");
  // Looks up the message that a click on the widget stands for, without clicking, so the checks
  // that follow still see the same frame.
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
  // The Folders heading and the empty area at the bottom both stand for All notes, which for a
  // dropped folder means the top level.
  EXPECT_EQ(s.drop_place(folders), SidebarPlace{SidebarPlace::AllNotes{}});
  EXPECT_EQ(folders.tooltip(), "Drop a folder here to move it to the top");
  EXPECT_EQ(s.drop_place(shared), SidebarPlace{SidebarPlace::SharedUnfiled{}});
  EXPECT_EQ(shared.tooltip(),
            "Drop a folder or a note here to share it with everyone on this server");
  EXPECT_EQ(s.drop_place(s.d.find("shared-unfiled")), SidebarPlace{SidebarPlace::SharedUnfiled{}});
  EXPECT_EQ(s.drop_place(s.d.find("drop-area")), SidebarPlace{SidebarPlace::AllNotes{}});
  for (const char* key : {"drop-area", "shared-unfiled"}) EXPECT_TRUE(s.d.find(key).drop_target());
  EXPECT_FALSE(s.drop_place(s.d.find_text("Library").parent()));
  // The four are the two headings, the unfiled shared row and the bottom area. Rows of the trees
  // are not entered here, although Unfiled, for one, is a drop target.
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
    // The row expected to be chosen in each of the three trees, empty for none. No case sets more
    // than one: the trees are separate widgets but have to act as one list with a single choice.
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
    // The graph wins over the place. In the last two cases the Graph row alone is chosen, although
    // the place is still Team or the unfiled shared notes.
    s.n.app->graph.is_shown = c.graph;
    s.d.frame();
    EXPECT_EQ(s.n.app->nav.places.selected(), c.places);
    EXPECT_EQ(s.n.app->nav.private_folders.selected(), c.mine);
    EXPECT_EQ(s.n.app->nav.shared_folders.selected(), c.shared);
    // This row belongs to none of the trees, so its being chosen shows only in its background.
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
  // Work holds Plans, Plans holds 2024 and Home holds Garden, so these three have something to
  // unfold. 2024 and Garden are leaves.
  std::vector<std::uint64_t> expected = keys({work, plans, home});
  std::vector<std::uint64_t> got =
      expanded_folder_keys(app.loaded_folders, {}, children, app.nav.row_keys);
  // Only the set of keys matters here, not their order, so both lists are sorted before they are
  // compared.
  std::ranges::sort(expected);
  std::ranges::sort(got);
  EXPECT_EQ(got, expected) << "leaves are never unfolded";
  // With Home folded, Work and Plans are left of the three.
  EXPECT_EQ(expanded_folder_keys(app.loaded_folders, {home}, children, app.nav.row_keys).size(),
            2u);
  EXPECT_EQ(app.nav.private_folders.expanded().size(), 3u);
  EXPECT_TRUE(s.row(s.key(y2024)));
  EXPECT_TRUE(s.row(s.key(garden)));

  // The app keeps the folded folders and not the open ones, so a folder it has no entry for starts
  // out unfolded.
  s.n.app->collapsed_folders.insert(home);
  s.d.frame();
  // A row inside a folded folder is not built at all, so looking for it finds nothing.
  EXPECT_FALSE(s.d.try_find(ui::tree_row_key(s.key(garden))));
}

TEST(NotesSidebar, SplitsTopLevelFoldersBySharingAndUnknownOnesArePrivate) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId a = n.put(folder_of("A", 1));
  const ItemId b = n.put(folder_of("B", 1), true);
  ASSERT_TRUE(load_notes(*n.app));
  const ItemId gone = new_id();
  // The gone id belongs to no loaded folder and so falls to the private side. Within each side the
  // order of the list is kept: Gone stays ahead of A.
  const std::vector<FolderChild> top{{"B", b}, {"Gone", gone}, {"A", a}};
  EXPECT_EQ(split_by_shared_folder(top, *n.app),
            (SplitFolders{.shared = {{"B", b}}, .others = {{"Gone", gone}, {"A", a}}}));
}

// The hint has two forms: nothing has come from the server yet, or the problem text when there is
// one. An empty label turns into "the server" in the heading and in the hint alike.
TEST(NotesSidebar, TheSharedSectionNamesTheServerOrSaysWhyItsNotesDoNotShow) {
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> problem;
    std::string heading, hint;
  };
  const Case cases[] = {
      {"named",
       "Home",
       {},
       "Shared on Home",
       "Shared notes show once tovarn notes has reached Home."},
      {"no name",
       "",
       {},
       "Shared on the server",
       "Shared notes show once tovarn notes has reached the server."},
      {"shared.keys unreadable", "Home", "the file is damaged", "Shared on Home",
       "Shared notes do not show: the file is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, with the label and the problem set before load() draws the
    // frame that is checked.
    Sidebar s;
    s.n.app->profiles[0].label = c.label;
    s.n.app->shared_problem = c.problem;
    s.load();
    EXPECT_TRUE(s.d.try_find_text(c.heading));
    EXPECT_EQ(s.d.find("shared-hint").descendant(ui::Kind::Text).text(), c.hint);
    // With the hint in its place neither the shared tree nor its button may be built.
    EXPECT_FALSE(s.d.try_find("shared-folders"));
    EXPECT_FALSE(s.d.try_find("new-shared-folder"));
  }
}

// ---- what the user does to it

// A store with private folders Work / Plans / Old and Home, a shared folder Team, and a note in
// each of Plans and Team and one private note in no folder.
struct Filed : Sidebar {
  ItemId work, plans, old, home, team, in_plans, in_team, loose;
  // Parents are stored before their children, which take their ids. load() comes last and also
  // draws a frame, so a test can look up rows at once; the shared keyring is set before it so that
  // Team shows.
  Filed() {
    n.app->shared_keyring = keyring_of({1}, 50);
    work = folder("Work");
    plans = folder("Plans", work);
    old = folder("Old", plans);
    home = folder("Home");
    team = folder("Team", std::nullopt, true);
    in_plans = note("# In plans", plans);
    in_team = note("# In team", team, true);
    loose = note("# Loose");
    load();
  }
  Widget note_row(const ItemId& id) { return d.find(ui::Key("note", proto::to_string(id))); }
  // Looks at the notes the app has loaded, not at the store. An empty result stands for no folder,
  // and also for a note that is not loaded, in which case the test fails as well.
  std::optional<ItemId> folder_of_note(const ItemId& id) {
    for (const LoadedNote& l : n.app->loaded_notes)
      if (l.id == id) return l.content->folder;
    ADD_FAILURE() << "not loaded";
    return std::nullopt;
  }
  std::optional<ItemId> parent_of(const ItemId& id) {
    // Reads through the pointer unchecked, so use it only for folders that are loaded.
    return find_folder(*n.app, id)->folder.parent;
  }
  // A fingerprint of the store: equal sums before and after a step are taken as nothing written.
  std::string versions() { return sqlite3_cli(n.db, "select sum(version) from items"); }
  // The entries of the open folder menu.
  std::vector<std::string> menu() {
    std::vector<std::string> out;
    for (const ui::MenuEntry& e : n.app->folder_menu.menu.entries()) out.push_back(e.label);
    return out;
  }
  // Needs an open menu that has been drawn: at(0) throws when the frame holds none.
  Widget menu_widget() { return Widget(&d.state(), d.all(ui::Kind::Menu).at(0).id()); }
  void right_click_label(const char* label) {
    // The click lands on the text and not on the row itself. The frame after it draws the menu,
    // which menu_widget() depends on.
    d.right_click(d.find_text(label));
    d.frame();
  }
};

TEST(NotesSidebarEvents, PlacesChooseThePlaceAndHideOrShowTheGraph) {
  Filed s;
  // The place is All notes already, so the first click shows that choosing a place hides the graph
  // even when the place does not change.
  s.n.app->graph.is_shown = true;
  s.d.frame();
  s.d.click(s.row(kAllNotesRow));
  s.d.frame();
  EXPECT_FALSE(s.n.app->graph.is_shown);
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::AllNotes{}});
  s.d.click(s.row(kUnfiledRow));
  s.d.frame();
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::Unfiled{}});
  s.d.click(s.row(kGraphRow));
  s.d.frame();
  EXPECT_TRUE(s.n.app->graph.is_shown);
  EXPECT_EQ(s.n.app->nav.places.selected(), kGraphRow);
  s.d.click(s.row(s.key(s.home)));
  s.d.frame();
  EXPECT_FALSE(s.n.app->graph.is_shown) << "a folder row hides the graph too";
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::InFolder{s.home}});

  // The open note cannot be stored: the graph stays hidden.
  s.n.begin("# Not stored");
  // The note just begun is not in the store yet, so saving it takes an insert, which is made to
  // fail here. Going to the graph would leave the unsaved note behind, so the click is given up.
  fail_inserts(s.n.db);
  s.d.click(s.row(kGraphRow));
  s.d.frame();
  EXPECT_FALSE(s.n.app->graph.is_shown);
}

TEST(NotesSidebarEvents, AClickOnTheShownFoldersRowGoesBackToAllNotes) {
  Filed s;
  s.d.click(s.row(s.key(s.work)));
  s.d.frame();
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::InFolder{s.work}});
  s.d.click(s.row(s.key(s.team)));
  s.d.frame();
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::InFolder{s.team}});
  // The choice went from the private tree to the shared one. These are two widgets, so the first
  // has to be cleared when the second is set.
  EXPECT_FALSE(s.n.app->nav.private_folders.selected());
  s.d.click(s.row(s.key(s.team)));
  s.d.frame();
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::AllNotes{}});
  // With the graph shown the folder's row is not the chosen one: the click shows the folder.
  s.n.app->place = SidebarPlace::InFolder{s.team};
  s.n.app->graph.is_shown = true;
  s.d.frame();
  s.d.click(s.row(s.key(s.team)));
  s.d.frame();
  EXPECT_FALSE(s.n.app->graph.is_shown);
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::InFolder{s.team}});
}

// Old lies in Plans, which lies in Work. Folding Work hides the row of Old, so the place moves up
// to Work, the nearest row still seen. Opening Work again does not bring the place back. Folding
// Plans then changes nothing, because Work is not inside it.
TEST(NotesSidebarEvents, FoldingAFolderAboveTheShownOneShowsTheFoldedOne) {
  Filed s;
  s.n.app->place = SidebarPlace::InFolder{s.old};
  s.d.frame();
  const auto expander = [&](const ItemId& id) {
    // The expander is the button inside the row; a click on the row itself would choose the folder
    // instead.
    return s.row(s.key(id)).descendant(ui::Kind::Button);
  };
  s.d.click(expander(s.work));
  s.d.frame();
  EXPECT_TRUE(s.n.app->collapsed_folders.contains(s.work));
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::InFolder{s.work}});
  EXPECT_FALSE(s.d.try_find(ui::tree_row_key(s.key(s.plans))));
  s.d.click(expander(s.work));
  s.d.frame();
  EXPECT_FALSE(s.n.app->collapsed_folders.contains(s.work));
  s.d.click(expander(s.plans));
  s.d.frame();
  EXPECT_EQ(s.n.app->place, SidebarPlace{SidebarPlace::InFolder{s.work}}) << "not within Plans";
}

TEST(NotesSidebarEvents, DropsMoveNotesAndFoldersOrAskBeforeCrossingToTheOtherSide) {
  struct Case {
    const char* name;
    // What is dragged and where it is dropped, on a fresh store.
    std::function<void(Filed&)> drop;
    std::function<void(Filed&)> check;
  };
  // For a note the All notes row and the Folders heading differ: the row leaves it in its folder,
  // the heading takes it out. A folder goes to the top when dropped on All notes and stays put on
  // Unfiled. Drops within one side are carried out at once, while those that would change who can
  // read the item only put up the question.
  const std::vector<Case> cases = {
      {"a note onto Unfiled leaves its folder",
       [](Filed& s) { s.d.drop(s.row(kUnfiledRow), s.note_row(s.in_plans)); },
       [](Filed& s) { EXPECT_EQ(s.folder_of_note(s.in_plans), std::nullopt); }},
      {"a folder onto All notes goes to the top",
       [](Filed& s) { s.d.drop(s.row(kAllNotesRow), s.row(s.key(s.plans))); },
       [](Filed& s) { EXPECT_EQ(s.parent_of(s.plans), std::nullopt); }},
      {"a note onto All notes stays",
       [](Filed& s) { s.d.drop(s.row(kAllNotesRow), s.note_row(s.in_plans)); },
       [](Filed& s) { EXPECT_EQ(s.folder_of_note(s.in_plans), s.plans); }},
      {"a folder onto Unfiled stays",
       [](Filed& s) { s.d.drop(s.row(kUnfiledRow), s.row(s.key(s.plans))); },
       [](Filed& s) { EXPECT_EQ(s.parent_of(s.plans), s.work); }},
      {"a note onto a folder row",
       [](Filed& s) { s.d.drop(s.row(s.key(s.home)), s.note_row(s.loose)); },
       [](Filed& s) { EXPECT_EQ(s.folder_of_note(s.loose), s.home); }},
      {"a folder onto a folder row",
       [](Filed& s) { s.d.drop(s.row(s.key(s.home)), s.row(s.key(s.plans))); },
       [](Filed& s) { EXPECT_EQ(s.parent_of(s.plans), s.home); }},
      {"a note onto the Folders heading",
       [](Filed& s) { s.d.drop(s.d.find_text("Folders"), s.note_row(s.in_plans)); },
       [](Filed& s) { EXPECT_EQ(s.folder_of_note(s.in_plans), std::nullopt); }},
      {"a folder onto the bottom",
       [](Filed& s) { s.d.drop(s.d.find("drop-area"), s.row(s.key(s.old))); },
       [](Filed& s) { EXPECT_EQ(s.parent_of(s.old), std::nullopt); }},
      {"a private folder onto a shared folder asks first",
       [](Filed& s) { s.d.drop(s.row(s.key(s.team)), s.row(s.key(s.home))); },
       [](Filed& s) {
         ASSERT_TRUE(s.n.app->dialogs.share);
         // The folder dropped on travels along as the target, so that the answer can put Home
         // inside Team.
         EXPECT_EQ(s.n.app->dialogs.share->request,
                   (ShareRequest{ShareRequest::Kind::Folder, s.home, true, s.team}));
         EXPECT_EQ(s.parent_of(s.home), std::nullopt);
       }},
      {"a shared note onto Unfiled asks to make it private",
       [](Filed& s) { s.d.drop(s.row(kUnfiledRow), s.note_row(s.in_team)); },
       [](Filed& s) {
         ASSERT_TRUE(s.n.app->dialogs.share);
         // Unfiled is on the private side, so the request says not shared and has no target
         // folder.
         EXPECT_EQ(s.n.app->dialogs.share->request,
                   (ShareRequest{ShareRequest::Kind::Note, s.in_team, false, std::nullopt}));
       }},
      {"a private note onto the shared heading asks to share it",
       [](Filed& s) { s.d.drop(s.d.find_text("Shared on Server"), s.note_row(s.loose)); },
       [](Filed& s) {
         ASSERT_TRUE(s.n.app->dialogs.share);
         // The shared heading stands for the shared notes in no folder, hence no target.
         EXPECT_EQ(s.n.app->dialogs.share->request,
                   (ShareRequest{ShareRequest::Kind::Note, s.loose, true, std::nullopt}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filed s;
    c.drop(s);
    s.d.frame();
    s.d.frame();
    c.check(s);
    // No case may give a notice, and that includes the drops that do nothing.
    EXPECT_EQ(s.n.notices(), std::vector<std::string>{});
  }
}

TEST(NotesSidebarEvents, AFolderIntoItsOwnSubfolderWritesNothingAndAPrivateNoteOnTheSharedRowAsks) {
  Filed s;
  // The unfiled shared row is only there while such a note exists, and the second half of the test
  // drops on it.
  s.note("# Shared loose", std::nullopt, true);
  s.load();
  const std::string before = s.versions();
  // Old is in Plans and Plans is in Work. With Work put into Old the parents would form a ring,
  // Work to Old to Plans to Work, with no way up to the top.
  s.d.drop(s.row(s.key(s.old)), s.row(s.key(s.work)));
  s.d.frame();
  EXPECT_EQ(
      s.n.notices(),
      (std::vector<std::string>{"warning: A folder cannot go into itself or a folder inside it."}));
  EXPECT_EQ(s.versions(), before);
  EXPECT_EQ(s.parent_of(s.work), std::nullopt);

  s.d.drop(s.d.find("shared-unfiled"), s.note_row(s.loose));
  s.d.frame();
  ASSERT_TRUE(s.n.app->dialogs.share);
  EXPECT_EQ(s.n.app->dialogs.share->request,
            (ShareRequest{ShareRequest::Kind::Note, s.loose, true, std::nullopt}));
  // Still the sum from the start: neither the refused drop nor the question has written anything.
  EXPECT_EQ(s.versions(), before);
}

TEST(NotesSidebarEvents, TheFolderMenuOffersWhatTheFolderAllows) {
  struct Case {
    const char* name;
    const char* label;
    bool shared_key;
    std::vector<std::string> entries;
  };
  // What a folder gets depends on three things. Move to the top needs a parent, which Plans has
  // and Home has not. Sharing needs a shared key. A shared folder offers Make private in place of
  // Share.
  const Case cases[] = {
      {"top-level private, no shared key",
       "Home",
       false,
       {"New folder inside", "Rename", "Export as Markdown...", "Delete"}},
      {"inside another, shared key at hand",
       "Plans",
       true,
       {"New folder inside", "Rename", "Move to the top", "Export as Markdown...",
        "Share with everyone on Server...", "Delete"}},
      {"shared",
       "Team",
       true,
       {"New folder inside", "Rename", "Export as Markdown...", "Make private...", "Delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filed s;
    if (!c.shared_key) {
      // Both keyrings are taken away, because the older one is enough to share with.
      s.n.app->shared_keyring.reset();
      s.n.app->old_shared_keyring.reset();
    }
    s.d.frame();
    // On the label inside the row: the menu is found by walking up to the row.
    s.right_click_label(c.label);
    EXPECT_EQ(s.menu(), c.entries);
    EXPECT_EQ(s.d.all(ui::Kind::Menu).size(), 1u);
  }
  Filed s;
  // A heading is no folder, so the right click finds none on its way up and opens nothing.
  s.right_click_label("Library");
  EXPECT_FALSE(s.n.app->folder_menu.menu.is_open());
  s.right_click_label("Team");
  s.right_click_label("Plans");
  EXPECT_EQ(s.n.app->folder_menu.folder, s.plans) << "a second right click replaces the menu";
  EXPECT_EQ(s.d.all(ui::Kind::Menu).size(), 1u);
  EXPECT_EQ(s.n.app->folder_menu.menu.entries().front().icon, command_icon(Cmd::NewFolder));
}

TEST(NotesSidebarEvents, MenuEntriesExportMoveToTheTopAskOrOpenTheDialog) {
  using A = FolderMenuAction;
  {
    Filed s;
    s.right_click_label("Plans");
    // Menu entries are chosen by number, and the numbers are the values of FolderMenuAction.
    s.d.choose(s.menu_widget(), static_cast<std::uint32_t>(A::ExportMarkdown));
    s.d.frame();
    EXPECT_FALSE(s.n.app->folder_menu.menu.is_open());
    EXPECT_FALSE(s.n.app->folder_menu.folder);
    // Export only puts a request into the queue, with the folder's name and id; the test follows
    // it no further.
    EXPECT_EQ(s.n.app->output_queue,
              (std::vector<OutputRequest>{OutputRequest::ExportTree{"Plans", s.plans}}));
    s.right_click_label("Plans");
    s.d.choose(s.menu_widget(), static_cast<std::uint32_t>(A::MoveToTop));
    s.d.frame();
    s.d.frame();
    EXPECT_EQ(s.parent_of(s.plans), std::nullopt);
    s.right_click_label("Home");
    s.d.choose(s.menu_widget(), static_cast<std::uint32_t>(A::Share));
    s.d.frame();
    ASSERT_TRUE(s.n.app->dialogs.share);
    // Home is private, so the same menu action means sharing here, and the menu gives no target
    // folder.
    EXPECT_EQ(s.n.app->dialogs.share->request,
              (ShareRequest{ShareRequest::Kind::Folder, s.home, true, std::nullopt}));
    s.right_click_label("Work");
    s.d.dismiss(s.menu_widget());
    s.d.frame();
    EXPECT_FALSE(s.n.app->folder_menu.menu.is_open());
  }
  {
    // A new state, because the first block ends with a question still standing and Plans moved to
    // the top.
    Filed s;
    s.right_click_label("Team");
    s.d.choose(s.menu_widget(), static_cast<std::uint32_t>(A::Rename));
    s.d.frame();
    ASSERT_TRUE(s.n.app->folder_dialog);
    EXPECT_EQ(s.n.app->folder_dialog->mode, FolderDialogMode{FolderDialogMode::Rename{s.team}});
  }
}

// A new folder asked for in a shared folder's menu: the dialog names the parent, refuses an
// empty name on Enter, and stores the trimmed name sealed for everyone.
TEST(NotesSidebarEvents, ANewFolderInsideASharedOneThroughItsMenu) {
  Filed s;
  s.right_click_label("Team");
  s.d.choose(s.menu_widget(), static_cast<std::uint32_t>(FolderMenuAction::NewFolderInside));
  s.d.frame();
  s.d.frame();
  EXPECT_TRUE(s.d.try_find_text("New folder in “Team”"));
  const Widget field = s.d.field("folder-name");
  // The field has the focus without a click, so the Enter below reaches it while it is still
  // empty.
  EXPECT_EQ(s.d.focused().id(), field.id());
  s.d.press("Enter");
  s.d.frame();
  EXPECT_TRUE(s.d.try_find_text("Give the folder a name."));
  const auto live_shared = [&] {
    return sqlite3_cli(s.n.db,
                       "select count(*) from items where namespace='notes-shared' and deleted=0");
  };
  // Team and its note are shared already, so the count goes from 2 to 3. Counting first keeps the
  // test independent of what the fixture holds.
  const std::string before = live_shared();
  s.d.type(field, "  Plans  ");
  s.d.press("Enter");
  s.d.frame();
  s.d.frame();
  EXPECT_FALSE(s.n.app->folder_dialog);
  EXPECT_EQ(std::stoi(live_shared()), std::stoi(before) + 1);
  std::vector<std::string> names;
  // stored(true) reads the shared side only, so the private folder Plans of the fixture cannot be
  // mistaken for the new one. Asking for Team as the parent leaves out Team itself.
  for (const NoteItem& item : s.n.stored(true))
    if (const auto* f = std::get_if<Folder>(&item); f && f->parent == s.team)
      names.emplace_back(f->name.view());
  EXPECT_EQ(names, std::vector<std::string>{"Plans"});
}

}  // namespace
}  // namespace tovarn::notes_app::testing
