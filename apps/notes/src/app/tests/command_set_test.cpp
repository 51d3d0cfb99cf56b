// The command set's texts as the frame and the views show them, the rules that enable the
// commands, and the palette, shortcuts and "Print or export" menu over a real state, driven
// headless.

#include "tovarn/notes_app/command_set.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/update.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;
using ui::testing::Driver;

// A tooltip is the command's text with its shortcut in parentheses after it. A command without a
// shortcut, such as Sync, must give nullopt and the bare text, with no empty parentheses.
TEST(CommandTexts, TooltipAddsTheShortcutOnlyWhereThereIsOne) {
  struct Case {
    Cmd cmd;
    std::optional<std::string> shortcut;
    std::string tooltip;
  };
  const std::vector<Case> cases = {
      {Cmd::NewFolder, "Ctrl+Shift+N", "New folder (Ctrl+Shift+N)"},
      {Cmd::Sync, std::nullopt, "Sync now"},
      {Cmd::Graph, "Ctrl+G", "Graph (Ctrl+G)"},
      {Cmd::ToggleView, "Ctrl+E", "Edit or preview (Ctrl+E)"},
      {Cmd::Palette, "Ctrl+Shift+P", "Command palette (Ctrl+Shift+P)"},
      {Cmd::Lock, "Ctrl+L", "Lock (Ctrl+L)"},
      {Cmd::Send, std::nullopt, "Send to..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cmd_name(c.cmd));
    EXPECT_EQ(command_shortcut_text(c.cmd), c.shortcut);
    EXPECT_EQ(command_tooltip(c.cmd), c.tooltip);
  }
  // "Go to note" and the chooser entries share one icon; the two without one have none.
  EXPECT_FALSE(command_icon(Cmd::GoTo).empty());
  EXPECT_TRUE(command_icon(Cmd::ToggleFolders).empty());
  EXPECT_TRUE(command_icon(Cmd::Palette).empty());
}

// The enabled commands, by name in value order.
std::string enabled(const NotesApp& app) {
  // Asks command_enabled directly, not the flags kept in the app's command set, so it needs no
  // set_command_flags first. The loop relies on the Cmd values running from 0 without gaps, and
  // the expected strings below must follow that order.
  std::string out;
  for (std::size_t v = 0; v < kCommandCount; ++v) {
    const Cmd cmd = static_cast<Cmd>(v);
    if (!command_enabled(app, cmd)) continue;
    out += (out.empty() ? "" : " ") + std::string(cmd_name(cmd));
  }
  return out;
}

// The note has to be loaded as well as stored, because open_note does nothing for an id that is
// not in the loaded list. EXPECT is used since ASSERT cannot return from a function that gives
// back a value.
ItemId stored(Notes& n, std::string_view text) {
  const ItemId id = n.put(note_of(text, 100, 200));
  EXPECT_TRUE(load_notes(*n.app));
  return id;
}

// A failed ASSERT leaves only this helper. The calling test is marked failed but runs on, without
// the open note it asked for.
void open_stored(Notes& n, std::string_view text) {
  const ItemId id = stored(n, text);
  open_note(*n.app, n.ctx(), id);
  ASSERT_EQ(n.app->open.state, OpenNote::State::Stored);
}

// A sync worker's command end that nobody reads.
struct Worker {
  // Both ends are kept, so the channel still has its receiver while a case runs and the app sees a
  // worker that is there.
  std::pair<base::Sender<WorkerCommand>, base::Receiver<WorkerCommand>> ends =
      base::channel<WorkerCommand>();
  void attach(NotesApp& app) { app.worker_commands = ends.first; }
};

TEST(CommandRules, EachCommandIsEnabledByItsRule) {
  // The commands that need nothing but an unlocked vault. Palette is not among them because it
  // stays enabled when locked too. Cases that enable something between these names, such as GoTo
  // after Find, have to spell out the whole list to keep the value order.
  constexpr std::string_view kAlways = "New Find Lock NewFolder ToggleFolders Graph";
  const struct {
    std::string what;
    std::function<void(Notes&, Worker&)> set_up;
    std::string expected;
  } cases[] = {
      {"locked", [](Notes& n, Worker&) { n.app->vault_keyring.reset(); }, "Palette"},
      {"no notes", [](Notes&, Worker&) {}, std::string(kAlways) + " Palette"},
      {"a note loaded", [](Notes& n, Worker&) { stored(n, "# A"); },
       "New Find GoTo Lock NewFolder ToggleFolders Graph ExportAll Palette"},
      {"a new note in the editor", [](Notes& n, Worker&) { begin_note(*n.app, n.ctx()); },
       "New Find InsertLink Delete Lock NewFolder ToggleFolders Graph ToggleView Palette"},
      {"a saved note in the preview", [](Notes& n, Worker&) { open_stored(n, "# A\nbody"); },
       "New Find GoTo Delete Lock NewFolder ToggleFolders Graph ToggleView CopyLink Print "
       "ExportPdf ExportMarkdown ExportAll Palette"},
      {"a saved note in Edit and preview",
       [](Notes& n, Worker&) {
         // Opening picks the mode itself, and this text opens in the preview, so the mode is
         // changed only afterwards. Compared with the case above, InsertLink is the one name
         // added: it needs an editor on screen.
         open_stored(n, "# A\nbody");
         n.app->open.mode = ViewMode::EditAndPreview;
       },
       "New Find GoTo InsertLink Delete Lock NewFolder ToggleFolders Graph ToggleView CopyLink "
       "Print ExportPdf ExportMarkdown ExportAll Palette"},
      {"a folder chosen",
       [](Notes& n, Worker&) { n.app->place = SidebarPlace::InFolder{new_id()}; },
       "New Find Lock NewFolder RenameFolder DeleteFolder ToggleFolders Graph Palette"},
      {"a worker before its first report", [](Notes&, Worker&) {},
       std::string(kAlways) + " Palette"},
      {"a worker syncing",
       [](Notes& n, Worker&) { n.app->sync_status = SyncStatus{worker_event::Syncing{}}; },
       std::string(kAlways) + " Palette"},
      {"a worker that synced",
       [](Notes& n, Worker&) { n.app->sync_status = SyncStatus{worker_event::Synced{}}; },
       "New Find Sync Lock NewFolder ToggleFolders Graph Palette"},
      {"a worker not set up",
       [](Notes& n, Worker&) { n.app->sync_status = SyncStatus{worker_event::NotSetUp{}}; },
       "New Find Sync Lock NewFolder ToggleFolders Graph Palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Notes n;
    Worker w;
    // The case's name decides whether a worker is attached. Renaming one of these would detach it,
    // and the cases that expect no Sync would then pass for the wrong reason.
    if (c.what.starts_with("a worker")) w.attach(*n.app);
    c.set_up(n, w);
    EXPECT_EQ(enabled(*n.app), c.expected);
  }
  // A status without a running worker does not enable "Sync now".
  Notes n;
  n.app->sync_status = SyncStatus{worker_event::Synced{}};
  EXPECT_FALSE(command_enabled(*n.app, Cmd::Sync));
}

// Two things are checked apart from each other: someone other than the user is listed, and there
// is a padlock or a shared keyring to seal with. They are not matched by name: in the third case
// only "me" is listed and only bob has a padlock, yet Send is enabled.
TEST(CommandRules, SendNeedsSomeoneElseAndAWayToSealForThem) {
  const proto::PadlockEntry bob_padlock{"bob", {}};
  const struct {
    std::string what;
    std::optional<std::string> me;
    std::vector<std::string> users;
    std::vector<proto::PadlockEntry> padlocks;
    bool old_shared;
    bool expected;
  } cases[] = {
      {"bob has a padlock", "me", {"me", "bob"}, {bob_padlock}, false, true},
      {"only me listed", "me", {"me"}, {bob_padlock}, false, false},
      {"own name unknown: anyone counts", std::nullopt, {"me"}, {bob_padlock}, false, true},
      {"no padlock, no shared keys", "me", {"me", "bob"}, {}, false, false},
      {"no padlock, the shared keys held", "me", {"me", "bob"}, {}, true, true},
      {"nobody listed", "me", {}, {bob_padlock}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Notes n;
    // A saved note is open in each case, so the outcome depends on the people and keys alone.
    open_stored(n, "# A");
    n.app->user = c.me;
    n.app->users = c.users;
    n.app->padlocks = c.padlocks;
    if (c.old_shared) n.app->old_shared_keyring = keyring_of({1}, 7);
    EXPECT_EQ(command_enabled(*n.app, Cmd::Send), c.expected);
  }
  // Without a saved note there is nothing to send.
  Notes n;
  // The same people and padlock as in the first case, which enabled Send, so the unsaved note is
  // the only reason left for the refusal.
  n.app->user = "me";
  n.app->users = {"me", "bob"};
  n.app->padlocks = {bob_padlock};
  begin_note(*n.app, n.ctx());
  EXPECT_FALSE(command_enabled(*n.app, Cmd::Send));
}

TEST(CommandRules, TheRevisionMovesOnlyWhenAFlagChanges) {
  Notes n;
  // The first call brings the flags in line with the app's state, so the revision read next is a
  // baseline that a second call must leave alone.
  set_command_flags(*n.app);
  const std::uint64_t first = n.app->commands->revision();
  set_command_flags(*n.app);
  EXPECT_EQ(n.app->commands->revision(), first);
  stored(n, "# A");  // enables "Go to note" and "Export all notes as Markdown..."
  set_command_flags(*n.app);
  // The revision moves by one for each flag that changes, not by one for each call: two commands
  // became enabled, so it stands at first + 2.
  EXPECT_EQ(n.app->commands->revision(), first + 2);
  set_command_flags(*n.app);
  EXPECT_EQ(n.app->commands->revision(), first + 2);
  // The palette's flag is never touched, even when locked.
  n.app->vault_keyring.reset();
  set_command_flags(*n.app);
  EXPECT_TRUE(n.app->commands->enabled(action_id(Cmd::Palette)));
}

// The window's command parts over a real state: flags and binding, the "Print or export" button
// and menu, the palette; the update collects shortcuts and palette picks and runs them, and runs
// a menu choice at once.
struct Window {
  Notes n;
  std::vector<Cmd> ran;  // what reached run_command, in order
  // The button's id from the latest view. It is empty before the first frame, which is why update
  // tests it before comparing.
  std::optional<ui::WidgetId> output;
  // The callbacks capture `this`, so a Window must stay where it was made. The driver is declared
  // last so that the members its callbacks use exist before it and outlive it.
  Driver d{[this](ui::Builder& b) { view(b); },
           [this](ui::WindowState& s, std::span<const ui::Event> e) { update(s, e); }};

  void view(ui::Builder& b) {
    // The flags are set before the command set is installed, so each frame shows and binds the
    // commands by the state as it is now.
    set_command_flags(*n.app);
    b.install(n.app->commands);
    b.key("output");
    output = b.button(b.root(), "Print or export");
    if (n.app->output_menu.is_open()) n.app->output_menu.view(b, b.root());
    n.app->palette.view(b, b.root());
  }
  void update(ui::WindowState& s, std::span<const ui::Event> events) {
    // Shortcuts go into the list first and palette picks after them, and nothing runs until both
    // have read the frame's events. The test with Ctrl+P and Enter in one frame depends on this
    // order.
    std::vector<Cmd> cmds = triggered_commands(*n.app, events);
    const PaletteOutcome picked = palette_events(*n.app, s, events);
    cmds.insert(cmds.end(), picked.chosen.begin(), picked.chosen.end());
    for (const ui::Event& e : events)
      if (e.is_primary_click() && output && e.widget == *output) open_output_menu(*n.app, output);
    // Menu choices never get here, since output_menu_events runs them itself, so the menu tests
    // look at output_queue instead.
    ran.insert(ran.end(), cmds.begin(), cmds.end());
    run_commands(*n.app, n.ctx(), cmds);
    (void)output_menu_events(*n.app, n.ctx(), s, events);
  }

  // The rows hold action ids only, so the text is looked up in the command set. Each row's action
  // has to be in that set, as the result is used unchecked.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& r : n.app->palette.rows())
      out.push_back(n.app->commands->find(r.action)->label);
    return out;
  }
  // Runs the command directly and not by its shortcut, so `ran` stays free of Cmd::Palette. The
  // frame in between draws the search field, which has to exist and hold the focus before anything
  // can be typed into it.
  void palette(std::string_view query = "") {
    run_command(*n.app, n.ctx(), Cmd::Palette);
    d.frame();
    if (!query.empty()) {
      d.type(d.focused(), query);
      d.frame();
    }
  }
  // Enter takes the highlighted row, so the query has to bring the wanted command to the top.
  void choose(std::string_view query) {
    palette(query);
    d.press("Enter");
    d.frame();
  }
  std::vector<Cmd> recent() const {
    std::vector<Cmd> out;
    for (std::uint32_t id : n.app->palette.recent()) out.push_back(*command_of(id));
    return out;
  }
};

// The order is that of the command set and not of the Cmd values: "Lock" follows the exports here,
// while by value it comes before NewFolder. "Insert link to note" is among the disabled ones
// because the note opened in the preview.
TEST(NotesPalette, ListsEnabledCommandsInSetOrderThenTheDisabledOnes) {
  Window w;
  open_stored(w.n, "# Plans\nfor the week");
  w.palette();
  EXPECT_EQ(
      w.labels(),
      (std::vector<std::string>{
          "New note", "Find", "Go to note", "Delete note", "New folder", "Show folders", "Graph",
          "Edit or preview", "Copy link to note", "Print...", "Export as PDF...",
          "Export as Markdown...", "Export all notes as Markdown...", "Lock", "Command palette",
          // disabled
          "Insert link to note", "Sync now", "Rename folder", "Delete folder", "Send to..."}));
  EXPECT_EQ(w.n.app->palette.highlighted(), action_id(Cmd::New));
  // "Show folders" carries its check mark into the palette row.
  EXPECT_TRUE(
      w.d.find(ui::Key("palette-row", action_id(Cmd::ToggleFolders))).descendant(ui::Kind::Icon));

  // A pick runs in the same frame and comes first from then on.
  w.choose("graph");
  EXPECT_EQ(w.ran, std::vector<Cmd>{Cmd::Graph});
  EXPECT_TRUE(w.n.app->graph.is_shown);
  EXPECT_FALSE(w.n.app->palette.is_open());
  w.palette();
  EXPECT_EQ(w.labels().front(), "Graph");
  EXPECT_EQ(w.n.app->palette.highlighted(), action_id(Cmd::Graph));

  // White space and case do not change what matches.
  w.d.type(w.d.focused(), "gn");
  w.d.frame();
  const auto plain = w.labels();
  // No label has "g" and "n" side by side, so a list that is not empty shows that the letters may
  // stand apart, as in "Go to note".
  EXPECT_FALSE(plain.empty());
  w.palette(" g  n ");
  EXPECT_EQ(w.labels(), plain);
}

TEST(NotesPalette, NineChoicesLeaveTheLastEight) {
  Window w;
  // The print, export and link commands are enabled only with a saved note open, and a disabled
  // command could not be chosen. Choosing Lock does not lock this state, so "copy link" still
  // works after it.
  open_stored(w.n, "# Plans\nfor the week");
  const std::vector<std::pair<std::string, Cmd>> picks = {
      {"find", Cmd::Find},
      {"graph", Cmd::Graph},
      {"show folders", Cmd::ToggleFolders},
      {"print", Cmd::Print},
      {"export as pdf", Cmd::ExportPdf},
      {"export as markdown", Cmd::ExportMarkdown},
      {"export all", Cmd::ExportAll},
      {"lock", Cmd::Lock},
      {"copy link", Cmd::CopyLink},
  };
  for (const auto& [query, cmd] : picks) w.choose(query);
  std::vector<Cmd> expected;
  for (const auto& p : picks) expected.push_back(p.second);
  EXPECT_EQ(w.ran, expected);
  // Newest first and without the oldest: the nine picks reversed run from CopyLink back to Find,
  // and stopping one short of the end drops Find, which leaves eight.
  std::vector<Cmd> last(expected.rbegin(), expected.rend() - 1);
  EXPECT_EQ(w.recent(), last);
}

TEST(NotesPalette, ItsShortcutOpensItAndAgainKeepsTheFieldFocused) {
  Window w;
  // Shortcuts are bound when the view installs the command set, so one frame has to pass before
  // the first key press.
  w.d.frame();
  for (int round = 0; round < 2; ++round) {
    w.d.press("Ctrl+Shift+P");
    w.d.frame();
    w.d.frame();
    EXPECT_TRUE(w.n.app->palette.is_open());
    EXPECT_EQ(w.d.focused().kind(), ui::Kind::TextField);
  }
  // The second press reaches run_command as well, so the focused text field does not swallow the
  // shortcut, and running the command again leaves the palette open instead of closing it.
  EXPECT_EQ(w.ran, (std::vector<Cmd>{Cmd::Palette, Cmd::Palette}));
  EXPECT_TRUE(w.d.try_find_text("Command palette"));
}

TEST(NotesPalette, AShortcutRunsBeforeAPaletteChoiceOfTheSameFrame) {
  Window w;
  open_stored(w.n, "# Plans");
  w.palette("find");
  // Both arrive before the next frame.
  w.d.press("Ctrl+P");
  w.d.press("Enter");
  w.d.frame();
  EXPECT_EQ(w.ran, (std::vector<Cmd>{Cmd::Print, Cmd::Find}));
  EXPECT_EQ(w.n.app->output_queue,
            std::vector<OutputRequest>{OutputRequest::Print{w.n.app->open.id}});
  EXPECT_TRUE(w.n.app->focus_search);
}

TEST(DisabledCommands, DoNothingFromAnySource) {
  // "Print..." is enabled only with a saved note open; each source is tried without one.
  const auto quiet = [](const Window& w) {
    EXPECT_TRUE(w.n.app->output_queue.empty());
    EXPECT_TRUE(w.n.app->notices.items().empty());
  };
  {
    SCOPED_TRACE("shortcut");
    Window w;
    w.d.frame();
    w.d.press("Ctrl+P");
    w.d.frame();
    // Also one that was bound while it was enabled and arrives after it was disabled.
    w.d.state().user_action(w.n.app->commands->set_id(), action_id(Cmd::Print));
    w.d.frame();
    EXPECT_TRUE(w.ran.empty());
    quiet(w);
  }
  {
    SCOPED_TRACE("palette");
    Window w;
    w.palette("print");
    ASSERT_EQ(w.labels().front(), "Print...");
    // A disabled command can still be found by typing, but it is never highlighted, so Enter has
    // nothing to take. The click on its row below must be ignored as well, and the palette stays
    // open.
    EXPECT_EQ(w.n.app->palette.highlighted(), std::nullopt);
    w.d.press("Enter");
    w.d.frame();
    w.d.click(w.d.find(ui::Key("palette-row", action_id(Cmd::Print))));
    w.d.frame();
    EXPECT_TRUE(w.n.app->palette.is_open());
    EXPECT_TRUE(w.ran.empty());
    quiet(w);
  }
  {
    SCOPED_TRACE("menu");
    Window w;
    open_stored(w.n, "# Plans");
    w.d.frame();
    w.d.click(w.d.find("output"));
    w.d.frame();
    w.d.frame();
    const auto menus = w.d.all(ui::Kind::Menu);
    ASSERT_EQ(menus.size(), 1U);
    // The note closes while the menu stands.
    w.n.app->open = OpenNote{};
    // No frame has passed since the note closed, so the menu still offers "Print..." as enabled.
    // The refusal has to come when the choice is carried out.
    w.d.choose(menus[0], action_id(Cmd::Print));
    w.d.frame();
    quiet(w);
  }
  {
    SCOPED_TRACE("button");
    Window w;
    w.d.frame();
    // A button's message goes straight to on_msg and past update, so `ran` would show nothing
    // here. The frame before it has set the flags.
    on_msg(*w.n.app, w.n.ctx(), NotesMsg::Command{Cmd::Print});
    quiet(w);
  }
}

TEST(OutputMenu, OpensBelowItsButtonAndRunsTheChoiceAtOnce) {
  Window w;
  open_stored(w.n, "# Plans");
  const ItemId id = w.n.app->open.id;
  w.d.frame();
  w.d.click(w.d.find("output"));
  w.d.frame();
  w.d.frame();
  const auto menus = w.d.all(ui::Kind::Menu);
  ASSERT_EQ(menus.size(), 1U);
  const auto& props = std::get<ui::MenuProps>(menus[0].node()->props);
  EXPECT_EQ(props.anchor, ui::MenuAnchor::below(w.d.find("output").id()));
  std::vector<std::string> labels;
  // Separators are written as "-", so that the comparison covers the grouping of the entries and
  // not just their labels.
  for (const auto& e : props.entries)
    labels.push_back(e.type == ui::MenuEntry::Type::Separator ? "-" : e.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Print...", "Export as PDF...", "Export as Markdown...", "-",
                                      "Copy link to note", "Send to..."}));
  EXPECT_EQ(props.entries[0].shortcut, "Ctrl+P");
  EXPECT_FALSE(props.entries[5].enabled);  // nobody to send to
  w.d.choose(menus[0], action_id(Cmd::ExportMarkdown));
  w.d.frame();
  // Choosing from the menu only queues a request that names the note, and the one frame after the
  // choice is enough for it.
  EXPECT_EQ(w.n.app->output_queue, std::vector<OutputRequest>{OutputRequest::ExportMarkdown{id}});
  EXPECT_FALSE(w.n.app->output_menu.is_open());
}

}  // namespace
}  // namespace tovarn::notes_app
