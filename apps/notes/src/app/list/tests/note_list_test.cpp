// The note list on a real notes.db: what it lists for each place and search, the texts under the
// rows, the breadcrumb and chips with what they register, and which rows a frame rebuilds.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/notes_app/note_rows.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/update.hpp"
#include "tovarn/ui/kit/breadcrumb.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;
using ui::testing::Widget;

// The list alone in a window, with the update the frame would run for it: the search field's
// events, then each click's registered message.
struct ListWindow {
  Notes& n;
  bool folders_shown = true;
  ui::testing::Driver d{[this](ui::Builder& b) {
                          clear_frame_tables(n.app->nav);
                          note_list(*n.app, b, b.root(), folders_shown);
                        },
                        [this](ui::WindowState& state, std::span<const ui::Event> events) {
                          search_events(*n.app, state, events);
                          for (const ui::Event& e : events)
                            if (e.kind == ui::EventKind::Click)
                              if (const NotesMsg* msg = click_message(*n.app, e.widget))
                                on_msg(*n.app, n.ctx(), *msg, e.widget);
                        }};

  Widget row(const ItemId& id) { return d.find(ui::Key("note", proto::to_string(id))); }
  // The texts of a row, in build order: title, preview, time, path, chips.
  std::vector<std::string> texts(const Widget& w) {
    std::vector<std::string> out;
    collect(w, out);
    return out;
  }
  // The listed rows' ids, top to bottom.
  std::vector<ItemId> listed() {
    std::vector<ItemId> out;
    for (const NoteRow& row : collect_rows(*n.app, now_ms())) out.push_back(row.id);
    return out;
  }

 private:
  static void collect(const Widget& w, std::vector<std::string>& out) {
    for (const Widget& c : w.children()) {
      if (c.kind() == ui::Kind::Text) out.emplace_back(c.text());
      collect(c, out);
    }
  }
};

std::string hex_of(const Keyring& ring) {
  const base::SecretBytes bytes = ring.encode();
  return base::to_hex(bytes);
}

// The seeding tool over `db`; the ids it gave, by key.
nlohmann::json seed(const fs::path& db, const Keyring& keyring, const nlohmann::json& store,
                    const fs::path& dir) {
  const fs::path file = dir / "store.json";
  std::ofstream(file) << store.dump();
  const auto out =
      tovarn::testing::run_program({TOVARN_NOTES_SEED, "--db", db.string(), "--keyring",
                                    hex_of(keyring), "--json", file.string()});
  EXPECT_TRUE(out.exited_zero) << out.text;
  return nlohmann::json::parse(out.text);
}

ItemId id_of(const nlohmann::json& ids, const char* key) {
  return *parse_hex_id(ids.at(key).get<std::string>());
}

TEST(NoteList, ASeededStoreSearchesByTagShowsUnreadableNotesAndKeepsTies) {
  Notes n;
  const Keyring stranger = keyring_of({1}, 90);
  const nlohmann::json store = {
      {"folders", {{{"key", "work"}, {"name", "Work"}}}},
      {"notes",
       {{{"key", "plan"},
         {"text", "# Plan\nFirst see [Ideas](note:{id:ideas})"},
         {"tags", {"work", "q3"}},
         {"folder", "work"},
         {"modified", 5000}},
        {{"key", "ideas"}, {"text", "# Ideas\nmany"}, {"tags", {"home"}}, {"modified", 4000}},
        // Same time: listed as loaded, not by title.
        {{"key", "zeta"}, {"text", "# Zeta"}, {"tags", {"work"}}, {"modified", 3000}},
        {{"key", "alpha"}, {"text", "# Alpha"}, {"modified", 3000}},
        {{"key", "sealed"}, {"text", "# Secret"}, {"keyring", hex_of(stranger)}}}}};
  const nlohmann::json ids = seed(n.db, *n.app->vault_keyring, store, n.temp.path());
  ASSERT_TRUE(load_notes(*n.app));
  const ItemId plan = id_of(ids, "plan"), ideas = id_of(ids, "ideas"), zeta = id_of(ids, "zeta"),
               alpha = id_of(ids, "alpha"), sealed = id_of(ids, "sealed");

  ListWindow w{n};
  w.d.frame();
  // The note that does not open sorts by its row's time (now), the rest by their own; the two
  // of one time stay in the order they were loaded (the store's, whatever their titles say).
  std::vector<ItemId> ties;
  for (const LoadedNote& l : n.app->loaded_notes)
    if (l.id == zeta || l.id == alpha) ties.push_back(l.id);
  ASSERT_EQ(ties.size(), 2u);
  EXPECT_EQ(w.listed(), (std::vector<ItemId>{sealed, plan, ideas, ties[0], ties[1]}));
  const LoadedNote& unreadable = n.app->loaded_notes.front();
  ASSERT_FALSE(unreadable.content);
  const std::vector<std::string> sealed_texts = w.texts(w.row(sealed));
  ASSERT_GE(sealed_texts.size(), 2u);
  EXPECT_EQ(sealed_texts[0], "Unreadable note");
  EXPECT_EQ(sealed_texts[1], notes::to_string(unreadable.content.error()));
  EXPECT_NE(sealed_texts[1].find("does not open"), std::string::npos) << sealed_texts[1];
  // All notes show folder paths and chips in their tags' colours.
  const std::vector<std::string> plan_texts = w.texts(w.row(plan));
  EXPECT_EQ(plan_texts[0], "Plan");
  EXPECT_EQ(plan_texts[1], "First see Ideas");
  EXPECT_EQ(std::vector<std::string>(plan_texts.begin() + 3, plan_texts.end()),
            (std::vector<std::string>{"Work", "#work", "#q3"}));
  const Widget chip = w.d.find_text("#work").parent();
  EXPECT_EQ(chip.style().background, ui::Paint::of(kTagChipColours[tag_chip_index("work")]));

  w.d.type(w.d.field(ui::Key("field")), "#work");
  w.d.frame();
  w.d.frame();
  EXPECT_EQ(n.app->search, "#work");
  EXPECT_EQ(w.listed(), (std::vector<ItemId>{plan, zeta}));
  EXPECT_TRUE(w.row(plan));
  EXPECT_FALSE(w.d.try_find(ui::Key("note", proto::to_string(ideas))));
  EXPECT_EQ(Widget(&w.d.state(), n.app->note_list.search.count_text()).text(), "2");

  // A chip's click searches for its tag, and the field shows it.
  w.d.click(Widget(&w.d.state(), n.app->note_list.search.clear_button()));
  w.d.frame();
  w.d.frame();
  EXPECT_EQ(n.app->search, "");
  EXPECT_FALSE(n.app->note_list.search.clear_button().valid());
  w.d.click(w.d.find_text("#home").parent());
  w.d.frame();
  w.d.frame();
  EXPECT_EQ(n.app->search, "#home");
  EXPECT_EQ(w.d.state().text(n.app->note_list.search.input()), "#home");
  EXPECT_EQ(w.listed(), (std::vector<ItemId>{ideas}));
}

TEST(NoteList, EditingTheOpenNoteRebuildsOnlyItsRow) {
  Notes n;
  const ItemId first = n.put(note_of("# First\nbody", 0, 3000, {"a"}));
  const ItemId second = n.put(note_of("# Second", 0, 2000));
  const ItemId third = n.put(note_of("# Third", 0, 1000, {"b"}));
  ASSERT_TRUE(load_notes(*n.app));
  open_note(*n.app, n.ctx(), second);
  ListWindow w{n};
  w.d.frame();
  w.d.frame();
  auto reused = [&](const ItemId& id) { return (w.row(id).node()->changes & ui::kReused) != 0; };
  EXPECT_TRUE(reused(first) && reused(second) && reused(third));

  n.app->open.text = base::SecretString("# Second, edited\nmore");
  w.d.frame();
  EXPECT_TRUE(reused(first));
  EXPECT_FALSE(reused(second));
  EXPECT_TRUE(reused(third));
  EXPECT_EQ(w.texts(w.row(second))[0], "Second, edited");
  EXPECT_TRUE(w.row(second).chosen());
  // The editor's text is what the search reads for the open note.
  n.app->search = "edited";
  EXPECT_EQ(w.listed(), (std::vector<ItemId>{second}));
  n.app->search.clear();

  // Another device's change of a stored note: the list reads the new version, nothing else.
  n.edit(third, note_of("# Third, renamed\nnew line", 0, 1000, {"b"}));
  ASSERT_TRUE(load_notes(*n.app));
  w.d.frame();
  EXPECT_EQ(w.texts(w.row(third)), (std::vector<std::string>{"Third, renamed", "new line",
                                                             w.texts(w.row(third))[2], "#b"}));
  EXPECT_FALSE(reused(third));
  EXPECT_TRUE(reused(first));
}

LoadedNote loaded(std::string_view text, std::optional<ItemId> folder = {}, bool shared = false,
                  std::initializer_list<std::string_view> tags = {}) {
  Note note = note_of(text, 0, 1000, tags);
  note.folder = folder;
  LoadedNote l;
  l.content = std::move(note);
  l.id = new_id();
  l.shared = shared;
  return l;
}

LoadedFolder loaded_folder(std::string_view name, std::optional<ItemId> parent = {},
                           bool shared = false) {
  LoadedFolder f;
  f.folder = Folder{base::SecretString(name), parent, 0};
  f.id = new_id();
  f.shared = shared;
  return f;
}

// A small tree: Work (private) with Plans under it, Team (shared); a private note in Work, one
// in Plans, one unfiled, one whose folder is gone; a shared note in Team and one unfiled.
struct Tree {
  Notes n;
  LoadedFolder work = loaded_folder("Work");
  LoadedFolder plans = loaded_folder("Plans", work.id);
  LoadedFolder team = loaded_folder("team", std::nullopt, true);
  LoadedNote in_work = loaded("# In work", work.id, false, {"x"});
  LoadedNote in_plans = loaded("# In plans", plans.id);
  LoadedNote unfiled = loaded("# Unfiled one");
  LoadedNote orphan = loaded("# Orphan", new_id());
  LoadedNote in_team = loaded("# In team", team.id, true);
  LoadedNote shared_unfiled = loaded("# Shared unfiled", std::nullopt, true);

  Tree() {
    n.app->loaded_folders = {work, plans, team};
    n.app->loaded_notes = {in_work, in_plans, unfiled, orphan, in_team, shared_unfiled};
  }
  // The titles and paths listed now, "title|path".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const NoteRow& r : collect_rows(*n.app, now_ms()))
      out.push_back(std::string(r.title.view()) + "|" + std::string(r.path.view()));
    return out;
  }
};

TEST(NoteList, EachPlaceAndSearchListsItsNotesAndPaths) {
  Tree t;
  const SidebarPlace all = SidebarPlace::AllNotes{};
  const SidebarPlace work = SidebarPlace::InFolder{t.work.id};
  const SidebarPlace plans = SidebarPlace::InFolder{t.plans.id};
  struct Case {
    SidebarPlace place;
    std::string search;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {all,
       "",
       {"In work|Work", "In plans|Work / Plans", "Unfiled one|", "Orphan|", "In team|team",
        "Shared unfiled|"}},
      {SidebarPlace::Unfiled{}, "", {"Unfiled one|", "Orphan|"}},
      {SidebarPlace::SharedUnfiled{}, "", {"Shared unfiled|"}},
      // Only the folder itself, not its subfolders, and no paths.
      {work, "", {"In work|"}},
      {plans, "", {"In plans|"}},
      // A search lists every match wherever the place is, with its path.
      {plans, "in", {"In work|Work", "In plans|Work / Plans", "In team|team"}},
      {work, "#x", {"In work|Work"}},
      // White space alone is no search: the place filter stays.
      {SidebarPlace::Unfiled{}, "   ", {"Unfiled one|", "Orphan|"}},
  };
  for (const Case& c : cases) {
    t.n.app->place = c.place;
    t.n.app->search = c.search;
    EXPECT_EQ(t.rows(), c.rows) << "search '" << c.search << "'";
  }
}

TEST(NoteList, EmptyTextsInTheirOrder) {
  struct Case {
    const char* what;
    bool notes;
    bool draft;
    SidebarPlace place;
    std::string search;
    std::optional<std::string_view> text;
  };
  const ItemId empty_folder = new_id();
  const std::vector<Case> cases = {
      {"nothing at all", false, false, SidebarPlace::AllNotes{}, "", "No notes yet."},
      {"nothing, while searching", false, false, SidebarPlace::AllNotes{}, "x", "No notes yet."},
      {"only a draft", false, true, SidebarPlace::AllNotes{}, "", std::nullopt},
      {"a draft and a search without matches", false, true, SidebarPlace::AllNotes{}, "zzz",
       "No notes match the search."},
      {"rows listed", true, false, SidebarPlace::AllNotes{}, "note", std::nullopt},
      {"no match", true, false, SidebarPlace::AllNotes{}, "zzz", "No notes match the search."},
      {"a draft in an empty folder", true, true, SidebarPlace::InFolder{empty_folder}, "",
       std::nullopt},
      {"an empty folder", true, false, SidebarPlace::InFolder{empty_folder}, "",
       "No notes in this folder."},
      {"every note filed", true, false, SidebarPlace::Unfiled{}, "", "Every note is in a folder."},
      {"every shared note filed", true, false, SidebarPlace::SharedUnfiled{}, "",
       "Every shared note is in a shared folder."},
  };
  for (const Case& c : cases) {
    Notes n;
    const LoadedFolder folder = loaded_folder("F");
    n.app->loaded_folders = {folder, loaded_folder("E")};
    n.app->loaded_folders[1].id = empty_folder;
    if (c.notes) n.app->loaded_notes = {loaded("# A note", folder.id)};
    if (c.draft) n.app->open.state = OpenNote::State::New;
    n.app->place = c.place;
    n.app->search = c.search;
    const std::size_t listed = collect_rows(*n.app, now_ms()).size();
    EXPECT_EQ(empty_text(*n.app, listed), c.text) << c.what;
  }
}

TEST(NoteList, BreadcrumbChipsAndTheirMessages) {
  Tree t;
  ListWindow w{t.n, false};
  NotesApp& app = *t.n.app;
  w.d.frame();
  // All notes: "Unfiled" with the private notes in no loaded folder, then the top-level folders
  // by lower-cased name, then "Folder".
  EXPECT_EQ(place_chips(app),
            (std::vector<PlaceChip>{{SidebarPlace::Unfiled{}, "Unfiled", 2},
                                    {SidebarPlace::InFolder{t.team.id}, "team", 1},
                                    {SidebarPlace::InFolder{t.work.id}, "Work", 1}}));
  EXPECT_EQ(app.nav.breadcrumb.crumbs(), (std::vector<std::string>{"All notes"}));
  const Widget add = w.d.find(ui::Key("new-folder"));
  EXPECT_EQ(add.tooltip(), command_tooltip(Cmd::NewFolder));
  EXPECT_EQ(*click_message(app, add.id()),
            NotesMsg{NotesMsg::Folder{FolderMsg::NewFolderIn{std::nullopt}}});
  const Widget work_chip = w.d.find(ui::Key("folder-chip", proto::to_string(t.work.id)));
  EXPECT_TRUE(work_chip.drop_target() && work_chip.draggable());
  EXPECT_EQ(app.nav.drop_places.at(work_chip.id()),
            SidebarPlace{SidebarPlace::InFolder{t.work.id}});
  EXPECT_EQ(app.nav.folder_drag_sources.at(work_chip.id()), t.work.id);
  EXPECT_EQ(app.nav.drop_places.at(w.d.find(ui::Key("unfiled")).id()),
            SidebarPlace{SidebarPlace::Unfiled{}});
  EXPECT_FALSE(app.nav.folder_drag_sources.contains(w.d.find(ui::Key("unfiled")).id()));

  // Into Work, then its subfolder by their chips.
  w.d.click(work_chip);
  w.d.frame();
  EXPECT_EQ(app.place, SidebarPlace{SidebarPlace::InFolder{t.work.id}});
  w.d.frame();
  EXPECT_EQ(place_chips(app),
            (std::vector<PlaceChip>{{SidebarPlace::InFolder{t.plans.id}, "Plans", 1}}));
  EXPECT_EQ(*click_message(app, w.d.find(ui::Key("new-folder")).id()),
            NotesMsg{NotesMsg::Folder{FolderMsg::NewFolderIn{t.work.id}}});
  w.d.click(w.d.find(ui::Key("folder-chip", proto::to_string(t.plans.id))));
  w.d.frame();
  w.d.frame();
  EXPECT_EQ(app.place, SidebarPlace{SidebarPlace::InFolder{t.plans.id}});
  EXPECT_EQ(app.nav.breadcrumb.crumbs(), (std::vector<std::string>{"All notes", "Work", "Plans"}));
  EXPECT_EQ(app.nav.crumb_places,
            (std::vector<SidebarPlace>{SidebarPlace::AllNotes{}, SidebarPlace::InFolder{t.work.id},
                                       SidebarPlace::InFolder{t.plans.id}}));
  // No subfolders: no chips, but the "Folder" button.
  EXPECT_TRUE(w.d.find(ui::Key("new-folder")));

  // Choosing the folder shown goes back to all notes; any other choice is taken as it is.
  on_folder_msg(app, t.n.ctx(), FolderMsg::ChoosePlace{SidebarPlace::InFolder{t.plans.id}});
  EXPECT_EQ(app.place, SidebarPlace{SidebarPlace::AllNotes{}});
  on_folder_msg(app, t.n.ctx(), FolderMsg::ChoosePlace{SidebarPlace::Unfiled{}});
  on_folder_msg(app, t.n.ctx(), FolderMsg::ChoosePlace{SidebarPlace::Unfiled{}});
  EXPECT_EQ(app.place, SidebarPlace{SidebarPlace::Unfiled{}});
  w.d.frame();
  EXPECT_EQ(app.nav.breadcrumb.crumbs(), (std::vector<std::string>{"All notes", "Unfiled"}));
  EXPECT_FALSE(w.d.try_find(ui::Key("new-folder")));
  EXPECT_FALSE(w.d.try_find(ui::Key("place-title")));

  // With the folder column shown: the place's title instead, and no chips.
  w.folders_shown = true;
  w.d.frame();
  EXPECT_EQ(w.d.find(ui::Key("place-title")).text(), "Unfiled");
  EXPECT_FALSE(w.d.try_find(ui::Key("chips")));
  // While searching, neither.
  app.search = "team";
  w.d.frame();
  EXPECT_FALSE(w.d.try_find(ui::Key("place-title")));
}

TEST(NoteList, HeaderDraftAndFocus) {
  Notes n;
  ListWindow w{n};
  n.app->focus_search = true;
  begin_note(*n.app, n.ctx());
  n.app->open.text = base::SecretString("# Draft title");
  w.d.frame();
  EXPECT_FALSE(n.app->focus_search);
  EXPECT_EQ(w.d.focused().id(), n.app->note_list.search.input());
  EXPECT_EQ(w.d.field(ui::Key("field")).placeholder(), "Search, or #tag");
  const Widget add = w.d.find(ui::Key("new-note"));
  EXPECT_EQ(add.tooltip(), "New note (Ctrl+N)");
  EXPECT_EQ(*click_message(*n.app, add.id()), NotesMsg{NotesMsg::Command{Cmd::New}});
  EXPECT_EQ(w.texts(w.d.find(ui::Key("draft"))),
            (std::vector<std::string>{"Draft title", "Not saved yet"}));
  EXPECT_FALSE(w.d.try_find(ui::Key("empty")));
  // No count while no search is active.
  EXPECT_FALSE(n.app->note_list.search.searching());
}

}  // namespace
}  // namespace tovarn::notes_app
