// The graph of notes through the real program in the headless loop over a real notes.db: what the
// canvas is handed (dots, lines, weights, groups, dim marks, the switch), the panel's texts, and
// showing and hiding with the dots' places kept. The counts are checked against networkx too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/notes_graph.hpp"
#include "tovarn/testing/program.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

// The Markdown form in which one note names another; the label plays no part in the counts.
std::string link_to(const ItemId& id) {
  return "[x](note:" + proto::to_string(id) + ")";
}

ui::GraphNodeId dot(const ItemId& id) {
  return id.bytes;
}

// An unlocked window whose items are written through `other`, a second connection to the store.
// Nothing written shows up until reload() lets the window poll.
struct GraphWindow : Window {
  GraphWindow() { unlock(); }

  // The id is made first because sealing takes it as well as the insert, and both must be given
  // the same one.
  ItemId add(const NoteItem& item) {
    const ItemId id = new_id();
    auto body = must(note::seal_item(item, notes::seal_keys::Private{key}, id), "seal");
    must(other->insert(kPrivateNamespace, id, body), "insert");
    return id;
  }
  ItemId add_note(std::string_view text, std::optional<ItemId> folder = std::nullopt) {
    Note note = note_of(text, 1, 1);
    note.folder = folder;
    return add(note);
  }
  ItemId add_folder(std::string_view name, std::optional<ItemId> parent = std::nullopt) {
    Folder folder = folder_of(name, 1);
    folder.parent = parent;
    return add(folder);
  }
  // A note sealed under a key the window does not hold: listed, but it does not open.
  ItemId add_unopenable(std::string_view text) {
    const ItemId id = new_id();
    auto body = must(
        note::seal_item(note_of(text, 1, 1), notes::seal_keys::Private{keyring_of({1}, 90)}, id),
        "seal");
    must(other->insert(kPrivateNamespace, id, body), "insert");
    return id;
  }
  // Lets the window's poll find what the other connection wrote.
  void reload() { loop->advance(3s); }
  // Shows the graph when it is hidden and hides it when it is shown, so tests call it in pairs.
  void ctrl_g() {
    w().press("Ctrl+G");
    loop->settle();
  }

  ui::testing::Widget canvas() { return w().find(ui::Key(kGraphKey)); }
  // ASSERT cannot be used in a function that returns a value, so a missing model fails the EXPECT
  // and an empty one stands in to avoid a null dereference. A frame that changes the graph swaps
  // in another model, so call this again instead of keeping the reference.
  const ui::GraphModel& model() {
    const ui::GraphModel* m = canvas().graph_model();
    EXPECT_NE(m, nullptr);
    static const ui::GraphModel none;
    return m ? *m : none;
  }
  std::string counts() {
    return std::string(w().find("graph-counts").descendant(ui::Kind::Text).text());
  }
  // Keyed by id, so comparisons do not depend on the order of the notes.
  std::map<ui::GraphNodeId, float> weights() {
    std::map<ui::GraphNodeId, float> out;
    for (const ui::GraphNode& n : model().nodes()) out[n.id] = n.weight;
    return out;
  }
  // Null when the note has no dot, which is how the tests check that a note is left out.
  const ui::GraphNode* node(const ItemId& id) {
    for (const ui::GraphNode& n : model().nodes())
      if (n.id == dot(id)) return &n;
    return nullptr;
  }
  std::vector<ui::GraphPosition> positions() {
    return ui::graph_positions(w().state(), canvas().id());
  }
};

TEST(NotesGraph, CountsWeightsAndLinesSkipSelfLinksRepeatsAndLinksToNotesNotShown) {
  {
    // A window without notes, in its own block so that it is gone before the next one is made. It
    // pins the plural for zero.
    GraphWindow win;
    win.ctrl_g();
    ASSERT_TRUE(win.app->graph.is_shown);
    EXPECT_EQ(win.counts(), "0 notes, 0 links");
    EXPECT_TRUE(win.model().nodes().empty());
    EXPECT_EQ(win.model().label(), "Notes graph");
  }
  GraphWindow win;
  // The ids are made before the texts because a and b link to each other. That is also why `put`
  // takes an id where add_note would make one.
  const ItemId a = new_id(), b = new_id(), n = new_id(), m = new_id(), gone = new_id();
  const ItemId locked = win.add_unopenable("# Locked away");
  auto put = [&](const ItemId& id, std::string text) {
    auto body =
        must(note::seal_item(note_of(text, 1, 1), notes::seal_keys::Private{win.key}, id), "seal");
    must(win.other->insert(kPrivateNamespace, id, body), "insert");
  };
  // The repeated link and the one back from b all fall into the pair (a, b), so there is one link,
  // and a and b weigh 1 + 1 = 2. The links to itself, to the locked note and to the absent one
  // count for nothing, so n and m stay at 1.
  put(a, "# A\n" + link_to(b) + " and again " + link_to(b));
  put(b, "# B\nback to " + link_to(a) + " and a locked one " + link_to(locked));
  put(n, "# N\nme: " + link_to(n));
  put(m, "# M\n" + link_to(gone));
  win.reload();
  win.ctrl_g();

  EXPECT_EQ(win.counts(), "4 notes, 1 link");
  EXPECT_EQ(win.weights(),
            (std::map<ui::GraphNodeId, float>{{dot(a), 2}, {dot(b), 2}, {dot(n), 1}, {dot(m), 1}}));
  std::set<std::pair<ui::GraphNodeId, ui::GraphNodeId>> lines;
  for (const ui::GraphEdge& e : win.model().edges()) {
    EXPECT_TRUE(e.directed);
    lines.emplace(e.from, e.to);
  }
  // Checked beside the set because a set would hide an edge handed over twice.
  EXPECT_EQ(win.model().edges().size(), 2u);
  EXPECT_EQ(lines, (std::set<std::pair<ui::GraphNodeId, ui::GraphNodeId>>{{dot(a), dot(b)},
                                                                          {dot(b), dot(a)}}));
  EXPECT_EQ(win.node(a)->label, "A");
  EXPECT_EQ(win.app->graph.link_count, 1u);

  // A note without a title line; one link each way between two notes still counts once.
  const ItemId blank = win.add_note("");
  win.reload();
  // The graph stayed open during the reload, so this also covers lists rebuilt under a mounted
  // canvas.
  EXPECT_EQ(win.counts(), "5 notes, 1 link");
  ASSERT_NE(win.node(blank), nullptr);
  EXPECT_EQ(win.node(blank)->label, "Empty note");
  EXPECT_EQ(win.node(locked), nullptr);
}

TEST(NotesGraph, ANoteTakesTheGroupOfTheTopLevelFolderAboveIt) {
  GraphWindow win;
  const ItemId alpha = win.add_folder("alpha");
  // Stands between alpha and gamma and so takes index 1, which makes a gap in the used groups that
  // must stay open.
  const ItemId beta = win.add_folder("Beta");  // no note below it
  const ItemId gamma = win.add_folder("gamma");
  const ItemId plans = win.add_folder("Plans", alpha);
  const ItemId year = win.add_folder("2024", plans);
  const ItemId orphan = win.add_folder("Orphan", new_id());  // its parent is not loaded
  // Made ahead of the folders, since each of the two names the other as its parent.
  const ItemId loop_a = new_id(), loop_b = new_id();
  {
    Folder fa = folder_of("Loop A", 1), fb = folder_of("Loop B", 1);
    fa.parent = loop_b;
    fb.parent = loop_a;
    for (auto [id, f] : {std::pair{loop_a, fa}, std::pair{loop_b, fb}}) {
      auto body = must(note::seal_item(f, notes::seal_keys::Private{win.key}, id), "seal");
      must(win.other->insert(kPrivateNamespace, id, body), "insert");
    }
  }
  (void)beta;

  struct Case {
    const char* what;
    std::optional<ItemId> folder;
    std::optional<std::uint32_t> group;
  };
  // The first walk goes from 2024 over Plans to alpha, index 0. The walks from Orphan and Loop A
  // end at a folder that still names a parent, so they give none, and neither folder takes an
  // index of its own.
  const std::vector<Case> cases = {
      {"two levels below alpha", year, 0},
      {"directly in gamma", gamma, 2},
      {"in no folder", std::nullopt, std::nullopt},
      {"under a folder whose parent is missing", orphan, std::nullopt},
      {"in a folder that is not loaded", new_id(), std::nullopt},
      {"in a loop of folders", loop_a, std::nullopt},
  };
  std::vector<ItemId> ids;
  // Keeps `ids[i]` beside `cases[i]`, which the checks below rely on.
  for (const Case& c : cases) ids.push_back(win.add_note(std::string("# ") + c.what, c.folder));
  win.reload();
  win.ctrl_g();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ui::GraphNode* n = win.node(ids[i]);
    // ASSERT, not EXPECT, because the next line reads through the pointer.
    ASSERT_NE(n, nullptr) << cases[i].what;
    EXPECT_EQ(n->group, cases[i].group) << cases[i].what;
  }
  // Beta, with no note below it, is left out; gamma keeps its index.
  EXPECT_EQ(win.model().groups(), (std::vector<ui::GraphGroup>{{.index = 0, .name = "alpha"},
                                                               {.index = 2, .name = "gamma"}}));
}

// The fixture as networkx reads it: each note's id, then the ids its text links to as written.
TEST(NotesGraph, CountsAndWeightsAgreeWithNetworkx) {
  GraphWindow win;
  // A fixed seed repeats the same link counts and the same choice of targets by position on each
  // run.
  std::mt19937 rng(38);
  // All 300 ids exist before the first text is written, so a note can link to later ones as well
  // as earlier ones.
  std::vector<ItemId> ids(300);
  for (ItemId& id : ids) id = new_id();
  std::ostringstream fixture;
  for (const ItemId& id : ids) {
    fixture << proto::to_string(id);
    std::string text = "# note " + proto::to_string(id).substr(0, 6) + "\n";
    const int links = static_cast<int>(rng() % 7);
    for (int k = 0; k < links; ++k) {
      std::string target;
      // About one link in ten points at its own note and one in ten at an id that no note has. The
      // default branch can also hit the note itself.
      switch (rng() % 10) {
        case 0:
          target = proto::to_string(id);
          break;  // itself
        case 1:
          target = proto::to_string(new_id());
          break;  // a note that is not there
        default:
          target = proto::to_string(ids[rng() % ids.size()]);
          break;
      }
      // About a quarter of the targets are written in upper case, in the text and the fixture
      // alike, so both readers must take the two spellings as one id.
      if (rng() % 4 == 0) std::ranges::transform(target, target.begin(), ::toupper);
      text += "see [it](note:" + target + ")\n";
      // The repeat goes into the text but not into the fixture: it must change neither a count nor
      // a weight, so the two sides still have to agree.
      if (rng() % 5 == 0) text += "again [it](note:" + target + ")\n";
      fixture << ' ' << target;
    }
    fixture << '\n';
    auto body =
        must(note::seal_item(note_of(text, 1, 1), notes::seal_keys::Private{win.key}, id), "seal");
    must(win.other->insert(kPrivateNamespace, id, body), "insert");
  }
  const fs::path path = win.temp / "fixture.txt";
  std::ofstream(path) << fixture.str();
  win.reload();
  win.ctrl_g();

  // Runs the networkx script on the fixture as a separate process; its printed answer is the
  // expected side of the comparison.
  const auto out = tovarn::testing::run_program(
      {"/usr/bin/python3", "-B",
       std::string(TOVARN_SOURCE_DIR) + "/apps/notes/src/app/graph/tests/graph_oracle.py",
       path.string()});
  ASSERT_TRUE(out.exited_zero) << out.text;
  std::istringstream answer(out.text);
  std::string word;
  std::size_t notes = 0, links = 0;
  // The answer starts with a word and the number of notes, then a word and the number of links.
  // After that comes one id and weight per note.
  answer >> word >> notes >> word >> links;
  EXPECT_EQ(win.counts(), graph_counts(notes, links));
  std::map<ui::GraphNodeId, float> expected;
  std::string hex;
  float weight = 0;
  while (answer >> hex >> weight) expected[dot(*parse_hex_id(hex))] = weight;
  // Notes without a link need a line in the answer too, or a gap there would show up only as a
  // puzzling difference below.
  EXPECT_EQ(expected.size(), 300u);
  EXPECT_EQ(win.weights(), expected);
  // Guards the fixture itself. At 0 to 6 links a note, 3 on average, with eight in ten aimed at
  // notes that exist, about 300 * 3 * 0.8 = 720 are expected before self links and repeats drop
  // out.
  EXPECT_GT(links, 300u) << "the fixture is not a sparse one";
}

TEST(NotesGraph, HidingKeepsTheDotsWhereTheyStoodAndADotOpensItsNote) {
  GraphWindow win;
  const ItemId a = win.add_note("# Alpha");
  const ItemId b = win.add_note("# Beta\n" + link_to(a));
  win.reload();
  win.ctrl_g();
  // Places picked by hand, so the check after hiding does not depend on where the layout would
  // have put the dots.
  const std::vector<ui::GraphPosition> placed{{dot(a), -40.5f, 12}, {dot(b), 70, -8.25f}};
  ui::put_graph_positions(win.w().state(), win.canvas().id(), placed);

  win.ctrl_g();
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_FALSE(win.w().try_find(ui::Key(kGraphKey)));
  EXPECT_TRUE(win.w().try_find("note-list")) << "the list and editor are back";
  // Written while the graph is hidden, so this note has no saved place when the graph returns.
  const ItemId c = win.add_note("# Gamma, added meanwhile\n" + link_to(a));
  win.reload();

  win.ctrl_g();
  ASSERT_TRUE(win.app->graph.is_shown);
  std::map<ui::GraphNodeId, ui::GraphPosition> now;
  for (const ui::GraphPosition& p : win.positions()) now[p.id] = p;
  // Has to stop the test on failure: `now[...]` below inserts a missing dot at a default place,
  // which would pass the finite check.
  ASSERT_EQ(now.size(), 3u) << "the new note is placed too";
  for (const ui::GraphPosition& p : placed) {
    // Allows a distance of half a unit instead of asking for exactly equal coordinates.
    EXPECT_LE(std::hypot(now[p.id].x - p.x, now[p.id].y - p.y), 0.5f);
  }
  EXPECT_TRUE(std::isfinite(now[dot(c)].x) && std::isfinite(now[dot(c)].y));

  // The back button runs Graph; its tooltip names the shortcut.
  const ui::testing::Widget back = win.w().find("graph-back");
  EXPECT_EQ(back.tooltip(), "Back to the notes (Ctrl+G)");
  win.w().click(back);
  win.loop->settle();
  EXPECT_FALSE(win.app->graph.is_shown);
  // The note added meanwhile is saved along with the first two.
  EXPECT_EQ(win.app->graph.saved_positions.size(), 3u);

  // A double click on a dot: hidden, places kept, that note open in the editor.
  win.ctrl_g();
  // Reaches graph_events as GraphActivated, which hides the graph before it opens the note.
  win.w().activate_dot(win.canvas(), dot(b));
  win.loop->settle();
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_EQ(win.app->graph.saved_positions.size(), 3u);
  ASSERT_EQ(win.app->open.state, OpenNote::State::Stored);
  EXPECT_EQ(win.app->open.id, b);
  EXPECT_TRUE(win.w().try_find("note-list"));

  // Shown again, the open note's dot is the selected one and the canvas has the focus.
  win.ctrl_g();
  const ui::GraphLayout* layout = ui::graph_layout(win.w().state(), win.canvas().id());
  ASSERT_NE(layout, nullptr);
  // The optional is dereferenced on the next line, so an empty one must end the test here.
  ASSERT_TRUE(layout->focused_dot());
  EXPECT_EQ(layout->model().nodes()[*layout->focused_dot()].id, dot(b));
  EXPECT_EQ(win.w().focused().id(), win.canvas().id());
}

TEST(NotesGraph, TheGraphStaysHiddenWhileTheOpenNoteCannotBeStored) {
  // A plain Window and not a GraphWindow, because this test sends its own vault list, one that
  // carries a shared keyring.
  Window win;
  std::vector<HubVault> vaults;
  vaults.push_back(
      HubVault{.server = "s", .name = "Server", .keyring = win.key, .shared = keyring_of({1}, 40)});
  win.send(HubEvent::Vaults{std::move(vaults)});
  // Without this keyring the note below could not be sealed as a shared one.
  ASSERT_TRUE(win.app->shared_keyring);
  const ItemId id = new_id();
  auto body =
      must(note::seal_item(note_of("# Shared", 1, 1),
                           notes::seal_keys::Shared{win.app->shared_keyring, std::nullopt}, id),
           "seal");
  must(win.other->insert(kSharedNamespace, id, body), "insert");
  win.loop->advance(3s);
  win.w().click(win.w().find_text("Shared"));
  win.loop->settle();
  ASSERT_EQ(win.app->open.id, id);

  // No edit pending: nothing to store, so the graph shows.
  win.app->shared_keyring.reset();
  // With both shared keyrings gone, a change to the open shared note can no longer be sealed.
  win.app->old_shared_keyring.reset();
  win.w().press("Ctrl+G");
  win.loop->settle();
  EXPECT_TRUE(win.app->graph.is_shown);
  // Hides the graph again, so that the next press is once more a request to show it.
  win.w().press("Ctrl+G");
  win.loop->settle();

  // Stands in for typing: the text differs from the stored note and a save is pending.
  win.app->open.text = base::SecretString("# Shared, edited");
  // An hour ahead, so the timer does not come due during the test and it is the key press that has
  // to deal with the pending edit.
  win.app->save_due = win.loop->now() + 1h;
  win.w().press("Ctrl+G");
  win.loop->settle();
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_TRUE(win.w().try_find("note-list"));
}

TEST(NotesGraph, TheSearchDimsWhatDoesNotMatchAndTheSwitchHidesUnlinkedDots) {
  GraphWindow win;
  const ItemId plan = win.add_note("# Plan for May");
  // Matches "plan" through its tag alone, as its title does not contain the word.
  const ItemId tagged = win.add(note_of("# Trip", 1, 1, {"planning"}));
  const ItemId other = win.add_note("# Groceries\n" + link_to(plan));
  const ItemId lone = win.add_note("# Lone");
  win.reload();
  win.ctrl_g();
  // An empty search matches every note, so none of the four is dimmed.
  EXPECT_EQ(win.model().dim_marks(), std::vector<bool>(4, false));
  EXPECT_FALSE(win.w().find("graph-search").descendant(ui::Kind::Text)) << "no count yet";
  // Holding the pointer keeps the old model alive, so a new one cannot get the same address and
  // pass the comparison by accident.
  const std::shared_ptr<const ui::GraphModel> kept = win.app->graph.canvas_model;
  // Long enough for the window to poll the store, which finds nothing new.
  win.loop->advance(3s);
  EXPECT_EQ(win.app->graph.canvas_model, kept) << "an unchanged frame reuses the model";

  win.w().type(win.w().field("graph-search"), "plan");
  win.loop->settle();
  std::map<ui::GraphNodeId, bool> dimmed;
  // Keyed by id through the node list, since the dim marks go by position. Groceries links to the
  // plan note but does not contain the word, so it is dimmed.
  for (std::size_t i = 0; i < win.model().nodes().size(); ++i)
    dimmed[win.model().nodes()[i].id] = win.model().dimmed(i);
  EXPECT_EQ(dimmed,
            (std::map<ui::GraphNodeId, bool>{
                {dot(plan), false}, {dot(tagged), false}, {dot(other), true}, {dot(lone), true}}));
  EXPECT_EQ(win.app->graph.match_count, 2u);
  EXPECT_EQ(win.w().find("graph-search").descendant(ui::Kind::Text).text(), "2");
  EXPECT_EQ(win.app->search, "plan");
  // The list's field shows the same search once the graph hides, and the graph's on return.
  win.ctrl_g();
  EXPECT_EQ(win.w().field("note-list").text(), "plan");
  win.ctrl_g();
  EXPECT_EQ(win.w().field("graph-search").text(), "plan");

  // Spaces only: every note matches, and the field shows no count.
  win.w().click(ui::testing::Widget(&win.w().state(), win.app->note_list.search.clear_button()));
  win.loop->settle();
  win.w().type(win.w().field("graph-search"), "   ");
  win.loop->settle();
  // The search is kept as typed; the spaces are trimmed only when deciding whether to show a
  // count.
  EXPECT_EQ(win.app->search, "   ");
  EXPECT_EQ(win.model().dim_marks(), std::vector<bool>(4, false));
  EXPECT_FALSE(win.w().find("graph-search").descendant(ui::Kind::Text));

  const ui::testing::Widget hide = win.w().find("hide-unlinked");
  EXPECT_EQ(hide.text(), "Hide notes without links");
  EXPECT_FALSE(win.model().hide_unlinked());
  win.w().toggle(hide);
  win.loop->settle();
  EXPECT_TRUE(win.app->graph.hide_unlinked);
  EXPECT_TRUE(win.model().hide_unlinked());
  // The switch leaves the counts alone, because the model keeps all four nodes and the hiding
  // happens in the layout.
  EXPECT_EQ(win.counts(), "4 notes, 1 link");
  const ui::GraphLayout* layout = ui::graph_layout(win.w().state(), win.canvas().id());
  ASSERT_NE(layout, nullptr);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < layout->size(); ++i) shown += layout->shown(i) ? 1 : 0;
  // The one link joins Groceries and the plan note, so those two stay while Trip and Lone are
  // hidden.
  EXPECT_EQ(shown, 2u);
}

TEST(NotesGraph, ANewServerOrTheHubScreenStartsAFreshGraph) {
  GraphWindow win;
  win.add_note("# One");
  win.reload();
  win.ctrl_g();
  ASSERT_TRUE(win.app->graph.built_from);
  win.ctrl_g();
  // Hiding must not clear this record, or showing the graph again would rebuild lists that had not
  // changed.
  EXPECT_TRUE(win.app->graph.built_from) << "hiding keeps the lists";
  // An empty vault list lends no key for the shown server, so the notes close and the graph goes
  // back to its starting state.
  win.send(HubEvent::Vaults{});  // locked
  EXPECT_FALSE(win.app->graph.built_from);
  EXPECT_FALSE(win.app->graph.is_shown);
  // The model is emptied but still present, so it can be read without a null check.
  EXPECT_TRUE(win.app->graph.canvas_model->nodes().empty());

  win.unlock();
  ServerProfile work{"t", "Work", win.temp / "config/servers/t",
                     win.temp / "data/servers/t/notes.db"};
  // The folder must exist before switch_server opens notes.db in it. A server whose store does not
  // open leaves everything as it was, and the graph would stay shown.
  must(client::create_private_dir_all(work.notes_db.parent_path()), "t");
  win.app->profiles.push_back(work);
  win.ctrl_g();
  ASSERT_TRUE(win.app->graph.is_shown);
  // Index 1 is the profile just appended; the index already shown would do nothing.
  switch_server(*win.app, win.loop->context(), 1);
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_FALSE(win.app->graph.built_from);
}

}  // namespace
}  // namespace tovarn::notes_app::testing
