// The folder rules over the loaded lists (parents, paths, sibling order, counts, contents, the
// subtree helpers), the folders' row keys, the folder trees with their registrations, and how a
// folder row is drawn.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state_fixture.hpp"
#include "tovarn/notes_app/folders/nav.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;
using ui::testing::Driver;
using ui::testing::Widget;

// The same number gives the same id again, so a test can name a folder before it is in the list.
// That is what makes loops of parents possible.
ItemId id_of(std::uint8_t n) {
  ItemId id;
  id.bytes[0] = n;
  id.bytes[15] = 0xee;
  return id;
}
const ItemId kGone = id_of(200);  // names no loaded folder

// Fills the app's loaded lists in memory, with nothing stored or sealed, so a test can build
// states such as loops, missing parents and notes that do not open.
struct FolderRules : ::testing::Test {
  test::Device device;
  // Made from the device, which is declared above it and so is built first and destroyed last.
  std::unique_ptr<NotesApp> app = device.app({device.server("home")});

  // Appends to the list, so the order of the calls is the loaded order that breaks ties between
  // equal names. The parent is not checked.
  ItemId folder(std::uint8_t n, std::string_view name, std::optional<ItemId> parent = {},
                bool shared = false) {
    LoadedFolder f{.folder = {.name = base::SecretString(name), .parent = parent, .time = 1},
                   .id = id_of(n),
                   .shared = shared};
    app->loaded_folders.push_back(std::move(f));
    return id_of(n);
  }
  // The note is added with any folder id, loaded or not, and its text does not matter to the rules
  // tested here.
  ItemId note(std::uint8_t n, std::optional<ItemId> in, bool shared = false, bool opens = true) {
    LoadedNote listed{.device = {}, .content = test::note_of("text"), .id = id_of(n)};
    listed.shared = shared;
    listed.content->folder = in;
    // Replaces the whole content, including the folder set just before. A note that does not open
    // thus has no folder that could be known.
    if (!opens) listed.content = std::unexpected(notes::NoteError{notes::NoteError::Locked{}});
    app->loaded_notes.push_back(std::move(listed));
    return id_of(n);
  }
  std::string name_of(const ItemId& id) const {
    const LoadedFolder* f = find_folder(*app, id);
    return f == nullptr ? "?" : std::string(f->folder.name.view());
  }
  std::vector<std::string> top_level() const {
    std::vector<std::string> names;
    // The children are grouped by parent, and the group under nullopt is the top level. There is
    // no such group when no folder is loaded.
    const FolderChildren children = folder_children(*app);
    auto top = children.find(std::nullopt);
    if (top == children.end()) return names;
    for (const FolderChild& c : top->second) names.push_back(c.name);
    return names;
  }
};

// A folder of a case: its name, and its parent as an index into the case's folders, or kMissing
// for an id that names no loaded folder.
constexpr int kNone = -1;
// Negative like kNone, so that only values from 0 up are used as an index.
constexpr int kMissing = -2;
struct Spec {
  std::string name;
  int parent = kNone;
  bool shared = false;
};
// A field left empty is not checked. Only a case with a rename goes through the second half of the
// test.
struct TreeCase {
  std::string what;
  std::vector<Spec> folders;
  std::vector<std::string> top;                                 // the top level, in order
  std::map<std::string, std::string> paths{};                   // folder name → path
  std::map<std::string, std::uint64_t> keys{};                  // folder name → row key
  std::optional<std::pair<std::string, std::string>> rename{};  // then the same keys again
  std::vector<std::string> top_after_rename{};
};

class FolderTree : public FolderRules, public ::testing::WithParamInterface<TreeCase> {};

// Adds the case's folders, checks their order and paths, builds the tree once so that row keys are
// given out, then renames a folder and builds it again to see that the keys stay.
TEST_P(FolderTree, ParentsPathsOrderAndRowKeys) {
  const TreeCase& c = GetParam();
  // All ids are made before any folder is added, because a folder's parent may come later in the
  // list, as in a loop.
  std::vector<ItemId> ids;
  for (std::size_t i = 0; i < c.folders.size(); ++i)
    ids.push_back(id_of(static_cast<std::uint8_t>(i + 1)));
  for (std::size_t i = 0; i < c.folders.size(); ++i) {
    const Spec& s = c.folders[i];
    std::optional<ItemId> parent;
    if (s.parent == kMissing) parent = kGone;
    if (s.parent >= 0) parent = ids.at(static_cast<std::size_t>(s.parent));
    folder(static_cast<std::uint8_t>(i + 1), s.name, parent, s.shared);
  }
  // Returns the first match, so the names within a case must differ; "Alpha" and "alpha" count as
  // different.
  auto by_name = [&](const std::string& name) {
    for (const LoadedFolder& f : app->loaded_folders)
      if (f.folder.name.view() == name) return f.id;
    ADD_FAILURE() << "no folder " << name;
    return kGone;
  };

  EXPECT_EQ(top_level(), c.top);
  for (const auto& [name, path] : c.paths)
    EXPECT_EQ(folder_path(*app, by_name(name)), path) << name;

  (void)folder_tree_items(app->nav, folder_children(*app), std::nullopt);
  // The keys were given out by the build just above. The two tables must mirror each other: folder
  // to key for drawing, key to folder for what is done to a row.
  for (const auto& [name, key] : c.keys) {
    EXPECT_EQ(app->nav.row_keys.at(by_name(name)), key) << name;
    EXPECT_EQ(app->nav.row_folders.at(key), by_name(name)) << name;
  }
  if (!c.rename) return;
  // Looked up first, since the old name finds nothing once the folder is renamed.
  const ItemId renamed = by_name(c.rename->first);
  for (LoadedFolder& f : app->loaded_folders)
    if (f.id == renamed) f.folder.name = base::SecretString(c.rename->second);
  const std::vector<ui::TreeItem> items =
      folder_tree_items(app->nav, folder_children(*app), std::nullopt);
  EXPECT_EQ(top_level(), c.top_after_rename);
  // Relies on the new name sorting first: "a first" comes before "w".
  EXPECT_EQ(items.front().label, c.rename->second);
  // The folder moved from the last row to the first and still has key 19, so the key belongs to
  // the folder and not to its position.
  EXPECT_EQ(items.front().key, c.keys.at(c.rename->first));
  EXPECT_EQ(app->nav.row_keys.size(), c.folders.size());  // no key given twice
}

// In the loop, A names B as its parent and B names A. Neither has a way up to the top level, so
// both stand there, and each path is just its own name. Names are compared in lower case, byte by
// byte, so "É", whose first UTF-8 byte is above that of "z", comes last. Keys start at 16, and a
// folder's children get theirs before it does: 2024 has 16, Plans 17 and Work 18. A parent in the
// other namespace is treated as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderTree,
    ::testing::Values(TreeCase{.what = "a loop of two stands at the top",
                               .folders = {{"A", 1}, {"B", 0}},
                               .top = {"A", "B"},
                               .paths = {{"A", "A"}, {"B", "B"}}},
                      TreeCase{.what = "a broken chain above puts both at the top",
                               .folders = {{"B", kMissing}, {"C", 0}},
                               .top = {"B", "C"},
                               .paths = {{"C", "C"}, {"B", "B"}}},
                      TreeCase{.what = "siblings by lower case, ties in loaded order",
                               .folders = {{"beta"}, {"Alpha"}, {"alpha"}},
                               .top = {"Alpha", "alpha", "beta"}},
                      TreeCase{.what = "a prefix first, bytes after ASCII last",
                               .folders = {{"Éclair"}, {"ab"}, {"A"}, {"zeta"}},
                               .top = {"A", "ab", "zeta", "Éclair"}},
                      TreeCase{.what = "the fourth folder keyed gets 19 and keeps it",
                               .folders = {{"w"}, {"x"}, {"y"}, {"z"}},
                               .top = {"w", "x", "y", "z"},
                               .keys = {{"w", 16}, {"x", 17}, {"y", 18}, {"z", 19}},
                               .rename = std::pair<std::string, std::string>{"z", "a first"},
                               .top_after_rename = {"a first", "w", "x", "y"}},
                      TreeCase{.what = "nested folders: the path, and keys to the children first",
                               .folders = {{"2024", 1}, {"Plans", 2}, {"Work"}},
                               .top = {"Work"},
                               .paths = {{"2024", "Work / Plans / 2024"}, {"Work", "Work"}},
                               .keys = {{"2024", 16}, {"Plans", 17}, {"Work", 18}}},
                      TreeCase{.what = "a private folder under a shared one is at the top",
                               .folders = {{"S", kNone, true}, {"P", 0, false}},
                               .top = {"P", "S"},
                               .paths = {{"P", "P"}}}),
    [](const ::testing::TestParamInfo<TreeCase>& param) {
      // A test name may hold only letters, digits and underscores, which the texts in what do not
      // keep to, so the index is used.
      return "case" + std::to_string(param.index);
    });

// The tree is Top / Mid / Leaf with Other beside it. The two notes that count, a and b, are in the
// lowest folder, so anything reported for Top was found through the levels between.
TEST_F(FolderRules, TheInsideTestAndTheSubtreeHelpers) {
  const ItemId top = folder(1, "Top");
  const ItemId mid = folder(2, "Mid", top);
  const ItemId other = folder(3, "Other");
  const ItemId leaf = folder(4, "Leaf", mid);
  const ItemId a = note(10, leaf);
  const ItemId b = note(11, leaf);
  note(12, leaf, false, false);  // does not open
  note(13, other);
  note(14, kGone);

  EXPECT_TRUE(folder_is_within(*app, leaf, top));
  // A folder counts as within itself.
  EXPECT_TRUE(folder_is_within(*app, top, top));
  EXPECT_FALSE(folder_is_within(*app, top, leaf));
  EXPECT_FALSE(folder_is_within(*app, other, top));
  // An id with no loaded folder is within nothing.
  EXPECT_FALSE(folder_is_within(*app, kGone, top));

  // Both notes in Leaf, and the folders Mid and Leaf; the folder asked about is not counted
  // itself. The note that does not open is left out.
  EXPECT_EQ(folder_contents(*app, top), (FolderContents{.notes = 2, .folders = 2}));
  EXPECT_EQ(folder_contents(*app, leaf), (FolderContents{.notes = 2, .folders = 0}));
  EXPECT_EQ(folder_contents(*app, kGone), (FolderContents{}));
  // Here the folder itself is included and comes first, with parents before their children.
  EXPECT_EQ(folder_subtree(*app, top), (std::vector<ItemId>{top, mid, leaf}));
  EXPECT_TRUE(folder_subtree(*app, kGone).empty());
  EXPECT_EQ(notes_in_folders(*app, {top, mid, leaf}), (std::vector<ItemId>{a, b}));
  // Only direct contents: Top holds a folder but no note of its own.
  EXPECT_TRUE(notes_directly_in(*app, top).empty());
  EXPECT_EQ(notes_directly_in(*app, leaf), (std::vector<ItemId>{a, b}));
  EXPECT_EQ(child_folders(*app, top), (std::vector<ItemId>{mid}));
  // Runs from the top down and ends with the folder itself, the same order as in a path.
  EXPECT_EQ(folder_ancestors(*app, leaf), (std::vector<ItemId>{top, mid, leaf}));
  EXPECT_TRUE(folder_ancestors(*app, kGone).empty());
  EXPECT_EQ(folder_path(*app, kGone), "");
}

// Anyone on the server can nest shared folders as deep as they like, or loop them.
TEST_F(FolderRules, DeepChainsAndLongLoopsStayCheapAndShallow) {
  constexpr int kDepth = 3000;
  // Spreads the index over two bytes, as one byte cannot tell 3000 folders apart. Index 2999
  // becomes 11 and 183, since 11 * 256 + 183 = 2999.
  auto id_at = [](int i) {
    ItemId id;
    id.bytes[0] = 0xdd;
    id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    id.bytes[2] = static_cast<std::uint8_t>(i);
    return id;
  };
  // The first round is a plain chain hanging from folder 0. The second gives folder 0 the last
  // folder as its parent, which closes the chain into a ring.
  for (int loop : {0, 1}) {
    SCOPED_TRACE(loop);
    app->loaded_folders.clear();
    for (int i = 0; i < kDepth; ++i) {
      std::optional<ItemId> parent;
      if (i > 0) parent = id_at(i - 1);
      if (i == 0 && loop == 1) parent = id_at(kDepth - 1);
      app->loaded_folders.push_back(
          {.folder = {.name = base::SecretString("f"), .parent = parent, .time = 1},
           .id = id_at(i),
           .shared = true});
    }
    const FolderChildren children = folder_children(*app);
    const ItemId deepest = id_at(kDepth - 1);
    if (loop == 1) {
      // No folder of the ring leads up to the top level, so all 3000 stand there, each with only
      // its own name as its path.
      EXPECT_EQ(children.at(std::nullopt).size(), static_cast<std::size_t>(kDepth));
      EXPECT_EQ(folder_path(*app, deepest), "f");
      continue;
    }
    EXPECT_EQ(children.at(std::nullopt).size(), 1U);
    // The helpers that walk the list are not cut short: they go through all 3000 levels. Only the
    // tree that is drawn, below, has a limit.
    EXPECT_EQ(folder_ancestors(*app, deepest).size(), static_cast<std::size_t>(kDepth));
    EXPECT_TRUE(folder_is_within(*app, deepest, id_at(0)));
    EXPECT_EQ(folder_contents(*app, id_at(0)).folders, static_cast<std::uint64_t>(kDepth - 1));

    std::vector<ui::TreeItem> items = folder_tree_items(app->nav, children, std::nullopt);
    std::size_t depth = 0;
    // Each level has a single folder, so following the first child passes through the whole tree.
    for (const std::vector<ui::TreeItem>* level = &items; !level->empty();
         level = &level->front().children)
      ++depth;
    // The tree items stop at 32 levels however deep the chain goes, which bounds how deeply the
    // entries are nested.
    EXPECT_EQ(depth, 32U);
    std::vector<std::uint64_t> expanded;
    // Every key is unfolded, as a folded row would hide the levels under it and make the row count
    // below meaningless.
    for (const auto& [folder, key] : app->nav.row_keys) expanded.push_back(key);
    Driver d([&](ui::Builder& b) {
      folder_tree_widget(app->nav, true, b, b.root(), items, expanded, std::nullopt);
    });
    for (const ui::TreeItem* at = &items.front();; at = &at->children.front()) {
      // Each row needs a look before it is drawn; a row without one ends the program, as the last
      // test shows.
      app->nav.rows->set(at->key, {.role = RowRole::Folder, .folder = true});
      if (at->children.empty()) break;
    }
    d.frame();
    // The flag given to the widget above sends the entries to the tree of the shared folders.
    EXPECT_EQ(app->nav.shared_folders.rows().size(), 32U);
  }
}

TEST_F(FolderRules, CountsTakeOnlyNotesThatOpenedAndUnfiledByNamespace) {
  const ItemId mine = folder(1, "Mine");
  const ItemId ours = folder(2, "Ours", std::nullopt, true);
  note(10, mine);
  note(11, mine);
  note(12, mine, false, false);  // does not open: counted nowhere
  note(13, ours, true);
  note(14, std::nullopt);
  note(15, kGone);        // its folder is gone: unfiled
  note(16, kGone, true);  // ... among the shared ones
  note(17, std::nullopt, true, false);

  const NoteCounts counts = note_counts(*app);
  // Of the eight notes, 12 and 17 do not open, which leaves 6.
  EXPECT_EQ(counts.total, 6U);
  EXPECT_EQ(counts.per_folder, (std::map<ItemId, std::uint64_t>{{mine, 2}, {ours, 1}}));
  // Notes 14 and 15: one has no folder, the other names a folder that is not loaded. Note 16 is
  // like 15 but shared, so it is counted on its own below.
  EXPECT_EQ(counts.unfiled, 2U);
  EXPECT_EQ(counts.shared_unfiled, 1U);
}

TEST_F(FolderRules, PlaceTitlesAndFollowingANote) {
  const ItemId work = folder(1, "Work");
  const ItemId plans = folder(2, "Plans", work);
  struct Row {
    SidebarPlace place;
    std::string title;
  };
  // A folder that is not loaded has an empty title.
  for (const Row& r : std::vector<Row>{{SidebarPlace::AllNotes{}, "All notes"},
                                       {SidebarPlace::Unfiled{}, "Unfiled"},
                                       {SidebarPlace::SharedUnfiled{}, "In no shared folder"},
                                       {SidebarPlace::InFolder{plans}, "Plans"},
                                       {SidebarPlace::InFolder{kGone}, ""}})
    EXPECT_EQ(place_title(*app, r.place), r.title);

  // The flag tells which namespace the note is in, and the id is the folder it lies in.
  choose_place(*app, true, plans);  // all notes shown: stays so
  EXPECT_EQ(app->place, SidebarPlace{SidebarPlace::AllNotes{}});
  app->place = SidebarPlace::Unfiled{};
  app->collapsed_folders = {work, plans};
  choose_place(*app, false, plans);
  EXPECT_EQ(app->place, SidebarPlace{SidebarPlace::InFolder{plans}});
  // Only the folders above the chosen one are unfolded. Plans itself stays folded.
  EXPECT_EQ(app->collapsed_folders, (std::set<ItemId>{plans}));  // the way down is unfolded
  // With no such folder loaded, the place becomes the unfiled notes of the namespace that the flag
  // names, here the shared one.
  choose_place(*app, true, kGone);
  EXPECT_EQ(app->place, SidebarPlace{SidebarPlace::SharedUnfiled{}});
}

// ---- the trees and their rows

FolderRowLook folder_look(std::uint64_t number, std::string second = "") {
  // An empty second text is passed on as none at all.
  return {.icon = ui::Icon::svg("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
          .second_text = second.empty() ? std::nullopt : std::optional(second),
          .number = number,
          .role = RowRole::Folder,
          .folder = true};
}

// Draws the tree of private folders from members that the driver's callback reads anew in each
// frame. A test changes entries, expanded or selected and then calls frame() to see the effect.
struct FolderTrees : FolderRules {
  std::vector<ui::TreeItem> entries;
  std::optional<std::uint64_t> selected;
  std::vector<std::uint64_t> expanded;
  Driver d{[this](ui::Builder& b) {
    // The tables of drag sources and drop rows are filled while drawing, so they are emptied first
    // and end up holding only the rows of the current frame.
    clear_frame_tables(app->nav);
    folder_tree_widget(app->nav, false, b, b.root(), entries, expanded, selected);
  }};
  ItemId work, plans, home;

  // Nothing is expanded to begin with, so Plans is not drawn until a test unfolds Work.
  FolderTrees() {
    work = folder(1, "Work");
    plans = folder(2, "Plans", work);
    home = folder(3, "Home");
    note(10, plans);
    rebuild();
  }
  void rebuild() {
    // Building the entries comes first because it gives the folders their keys, under which the
    // looks are then stored.
    entries = folder_tree_items(app->nav, folder_children(*app), std::nullopt);
    const NoteCounts counts = note_counts(*app);
    for (const LoadedFolder& f : app->loaded_folders) {
      auto n = counts.per_folder.find(f.id);
      // The number is what lies directly in the folder, with 0 for a folder that the counts do not
      // list. The path becomes the second text.
      app->nav.rows->set(
          folder_row_key(app->nav, f.id),
          folder_look(n == counts.per_folder.end() ? 0 : n->second, folder_path(*app, f.id)));
    }
  }
  // Gives an empty widget when the row is not drawn, as for a folder inside a folded one. The
  // folder must have a key already, or at() throws.
  Widget row(const ItemId& folder) const {
    return d.try_find(ui::tree_row_key(app->nav.row_keys.at(folder)));
  }
};

TEST_F(FolderTrees, EntriesAreHandedOverOnlyWhenTheyDiffer) {
  d.frame();
  const std::uint64_t first = app->nav.private_folders.revision();
  // Makes new entries with the same contents, so only a comparison by value can keep the revision
  // unchanged.
  rebuild();
  d.frame();
  EXPECT_EQ(app->nav.private_folders.revision(), first);  // equal entries: kept

  for (LoadedFolder& f : app->loaded_folders)
    if (f.id == plans) f.folder.name = base::SecretString("Ideas");
  rebuild();
  // Needed to get the renamed row onto the screen. Unfolding does not itself add to the revision,
  // which goes up by exactly one below.
  expanded = {app->nav.row_keys.at(work)};
  d.frame();
  EXPECT_EQ(app->nav.private_folders.revision(), first + 1);  // a label deep down changed
  EXPECT_TRUE(d.try_find_text("Ideas"));
}

TEST_F(FolderTrees, EveryFolderRowIsADragSourceAndADropRowForItsFolder) {
  expanded = {app->nav.row_keys.at(work)};
  d.frame();
  // Work, Plans and Home. Without unfolding Work there would be only two.
  ASSERT_EQ(app->nav.private_folders.rows().size(), 3U);
  for (const ItemId& f : {work, plans, home}) {
    const Widget w = row(f);
    ASSERT_TRUE(w);
    // Both tables are keyed by widget id and give the folder, so a drag or a drop on a row can be
    // traced back to its folder.
    EXPECT_EQ(app->nav.folder_drag_sources.at(w.id()), f);
    EXPECT_EQ(app->nav.folder_drop_rows.at(w.id()), f);
    EXPECT_TRUE(w.draggable());
    EXPECT_TRUE(w.drop_target());
  }
  // Three rows shown: the tree asks for 90 px and keeps to at least that.
  const Widget tree = row(work).parent();
  // That is 30 px for each of the three rows.
  EXPECT_EQ(tree.style().max_height, ui::Dim::px(90));
  EXPECT_EQ(tree.style().min_height, ui::Dim::px(90));
  // A row whose key names no folder is drawn but not entered.
  entries.push_back({.label = "Loose", .children = {}, .key = 99, .flag = false});
  // Key 99 was not given to any folder. The row still needs a look to be drawn, and the missing
  // folder must only keep it out of the two tables.
  app->nav.rows->set(99, folder_look(0));
  d.frame();
  // Still the three real folders, after the tables were emptied and filled again in this frame.
  EXPECT_EQ(app->nav.folder_drag_sources.size(), 3U);
  EXPECT_EQ(app->nav.folder_drop_rows.size(), 3U);
}

TEST_F(FolderTrees, ARowShowsItsLookSelectedOrNot) {
  // Replaces the look set by rebuild(), so that one of the rows has a number to show.
  app->nav.rows->set(folder_row_key(app->nav, home), folder_look(12, "Home"));
  selected = app->nav.row_keys.at(work);
  d.frame();

  struct Case {
    ItemId folder;
    std::uint16_t weight;
    ui::Role icon;
    std::optional<std::string> number;
  };
  // Work shows no number because its only note lies in Plans and is not counted for Work. Home
  // shows the 12 set above.
  for (const Case& c :
       {Case{work, 700, ui::Role::Accent, std::nullopt}, Case{home, 400, ui::Role::Muted, "12"}}) {
    const Widget r = row(c.folder);
    ASSERT_TRUE(r);
    std::vector<Widget> texts;
    std::vector<Widget> icons;  // the folder's own, beside the expander's chevron
    // The label is searched for inside its column and the number directly in the row. The label
    // comes first, so front() is the label and back() the number when there is one.
    for (const Widget& w : r.children()) {
      if (w.kind() == ui::Kind::Column && w.descendant(ui::Kind::Text))
        texts.push_back(w.descendant(ui::Kind::Text));  // the label, in its growing cell
      if (w.kind() == ui::Kind::Text) texts.push_back(w);
      if (w.kind() == ui::Kind::Icon) icons.push_back(w);
    }
    ASSERT_EQ(icons.size(), 1U);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front().text(), name_of(c.folder));
    EXPECT_EQ(texts.front().text_style()->weight, c.weight);
    EXPECT_EQ(icons.front().color_role(), c.icon);
    EXPECT_EQ(texts.size(), c.number ? 2U : 1U);  // 0 shows no number
    if (c.number) {
      EXPECT_EQ(texts.back().text(), *c.number);
      EXPECT_EQ(texts.back().text_style()->size, 12);
      EXPECT_EQ(texts.back().color_role(), ui::Role::Muted);
    }
    // Both folders are at the top level, so the path given as the second text equals the name.
    EXPECT_EQ(r.tooltip(), name_of(c.folder));  // the second text, the path at the top
    EXPECT_EQ(r.style().radius, 6);
    EXPECT_EQ(r.style().padding.left, 0);
    EXPECT_EQ(r.style().padding.right, 10);
    EXPECT_EQ(r.chosen(), c.weight == 700);
  }
}

TEST_F(FolderTrees, APlacesRowIsNotDraggable) {
  // All three rows of the places tree get a look, since drawing one without it would end the
  // program.
  app->nav.rows->set(
      kAllNotesRow,
      {.icon = {}, .second_text = {}, .number = 5, .role = RowRole::AllNotes, .folder = false});
  app->nav.rows->set(kUnfiledRow, {.role = RowRole::Unfiled});
  app->nav.rows->set(kGraphRow, {.second_text = "Graph (Ctrl+G)", .role = RowRole::Graph});
  // The places are a tree of their own, so they are drawn by a driver of their own and not by the
  // fixture's.
  Driver places([&](ui::Builder& b) { app->nav.places.view(b, b.root()); });
  places.frame();
  const Widget all = places.find(ui::tree_row_key(kAllNotesRow));
  EXPECT_FALSE(all.draggable());
  // A place can receive a drop even though it cannot be dragged itself.
  EXPECT_TRUE(all.drop_target());
  EXPECT_TRUE(places.try_find_text("5"));
  EXPECT_EQ(places.find(ui::tree_row_key(kGraphRow)).tooltip(), "Graph (Ctrl+G)");
}

TEST_F(FolderTrees, DiscardedTreesStartAfreshAndFoldersKeepTheirKeys) {
  expanded = {app->nav.row_keys.at(work)};
  selected = app->nav.row_keys.at(home);
  d.frame();
  // Copied before the trees are discarded, to be compared afterwards.
  const auto keys = app->nav.row_keys;
  // Selects a place as well, so that the check below has something to see cleared.
  app->nav.places.set_selected(kGraphRow);
  discard_trees(app->nav);
  for (const ui::TreeList* tree : {&app->nav.private_folders, &app->nav.shared_folders}) {
    EXPECT_TRUE(tree->items().empty());
    EXPECT_TRUE(tree->expanded().empty());
    EXPECT_EQ(tree->selected(), std::nullopt);
  }
  // The places keep their three fixed rows and lose only the selection.
  EXPECT_EQ(app->nav.places.items().size(), 3U);
  EXPECT_EQ(app->nav.places.selected(), std::nullopt);
  // The looks are stored under these keys, so they still fit the rows when the trees are filled
  // again without a rebuild().
  EXPECT_EQ(app->nav.row_keys, keys);
  d.frame();  // handed the entries again, drawn with the same row table
  // All three rows return, Plans included, because the frame passes the unfolded keys again along
  // with the entries.
  EXPECT_EQ(app->nav.private_folders.rows().size(), 3U);
}

// A bare navigation has its places but no looks, so the first row it tries to draw must stop the
// program.
TEST(FolderRowDeathTest, ARowWithoutALookIsAFault) {
  PlaceNav nav;
  Driver d([&](ui::Builder& b) { nav.places.view(b, b.root()); });
  // The frame runs in a child process, and the text is matched against what that process writes to
  // its error output before it dies.
  EXPECT_DEATH(d.frame(), "no look for the folder column's node 1");
}

}  // namespace
}  // namespace tovarn::notes_app
