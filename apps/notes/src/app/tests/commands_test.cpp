// The window's commands and the flows behind them (opening, beginning, deleting, linking and
// sending notes) on a real notes.db, through the headless loop's context and the desktop fakes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;
using ui::desktop::ClipboardError;
using ui::desktop::fakes::FakeClipboard;

// With a parent of nullopt this is the same as folder_of. The parent is taken as given, so tests
// can name one that does not exist.
Folder folder_in(std::string_view name, std::optional<ItemId> parent) {
  Folder f = folder_of(name);
  f.parent = parent;
  return f;
}

// Opens a listed note as a click would, and checks it opened.
void open(Notes& n, const ItemId& id) {
  open_note(*n.app, n.ctx(), id);
  ASSERT_EQ(n.app->open.state, OpenNote::State::Stored);
  // The id is checked as well because a refused opening leaves the earlier note in place, and its
  // state may be Stored too.
  ASSERT_EQ(n.app->open.id, id);
}

// Writes the note and reloads the app's list, since only listed notes can be opened. Tests that
// pass `shared` set the app's shared_keyring first.
ItemId stored_note(Notes& n, std::string_view text, bool shared = false) {
  const ItemId id = n.put(note_of(text, 100, 200), shared);
  EXPECT_TRUE(load_notes(*n.app));
  return id;
}

// What a command left behind that the views or the update hook take up, in a few words.
std::string effects(const NotesApp& app) {
  // The words come in the order of the checks below, not in the order things happened: ToggleView
  // gives "focus-editor mode-edit". A state at rest gives "", so comparing the whole string also
  // shows that a command had no other effect.
  std::string out;
  auto add = [&](std::string_view what) { out += (out.empty() ? "" : " ") + std::string(what); };
  if (app.focus_search) add("focus-search");
  if (app.focus_editor) add("focus-editor");
  if (app.go_to.is_open()) add("go-to");
  if (app.insert_link.is_open()) add("insert-link");
  if (app.send_to.is_open()) add("send-to");
  if (app.palette.is_open()) add("palette");
  if (app.dialogs.delete_note) add("delete?");
  if (!app.folders_shown) add("no-folders");
  if (app.graph.is_shown) add("graph");
  if (app.open.mode != ViewMode::Preview)
    add(app.open.mode == ViewMode::Edit ? "mode-edit" : "mode-both");
  for (const OutputRequest& r : app.output_queue) {
    std::visit(
        base::Overloaded{
            [&](const OutputRequest::Print& p) { add("print:" + proto::to_string(p.note)); },
            [&](const OutputRequest::ExportPdf& p) { add("pdf:" + proto::to_string(p.note)); },
            [&](const OutputRequest::ExportMarkdown& p) { add("md:" + proto::to_string(p.note)); },
            [&](const OutputRequest::ExportTree& t) {
              add("tree:" + t.name + (t.root ? ":" + proto::to_string(*t.root) : ""));
            },
        },
        r.kind);
  }
  for (const auto& n : app.notices.items()) add("notice:" + n.text);
  if (app.sync_status) {
    // Only a failed sync is reported. Any other status leaves the string as it is.
    if (const auto* failed = app.sync_status->get_if<worker_event::Failed>())
      add("sync-failed:" + failed->text);
  }
  return out;
}

TEST(RunCommand, EachCommandLeavesWhatItShould) {
  // run_command goes by the flags stored in the command set, and nothing here calls
  // set_command_flags to refresh them. That is why InsertLink runs although the note is in the
  // preview, and Send although no user is listed. Where the expected text is empty, the command
  // finds nothing to act on.
  const struct {
    Cmd cmd;
    bool note_open;  // a stored note in the editor, shown in the preview
    std::string expected;
  } cases[] = {
      {Cmd::Find, true, "focus-search"},
      {Cmd::GoTo, true, "go-to"},
      {Cmd::InsertLink, true, "insert-link"},
      {Cmd::Delete, true, "delete?"},
      {Cmd::Delete, false, "delete?"},
      {Cmd::Lock, true, "notice:The connection to tovarn hub stopped; restart tovarn notes."},
      {Cmd::NewFolder, true, ""},
      {Cmd::RenameFolder, true, ""},  // the Library is chosen
      {Cmd::DeleteFolder, true, ""},
      {Cmd::ToggleFolders, true, "no-folders"},
      {Cmd::Graph, true, "graph"},
      {Cmd::ToggleView, true, "focus-editor mode-edit"},
      {Cmd::CopyLink, false, ""},
      {Cmd::Send, true, "send-to"},
      {Cmd::Print, true, "print:{id}"},
      {Cmd::Print, false, ""},
      {Cmd::ExportPdf, true, "pdf:{id}"},
      {Cmd::ExportPdf, false, ""},
      {Cmd::ExportMarkdown, true, "md:{id}"},
      {Cmd::ExportMarkdown, false, ""},
      {Cmd::ExportAll, false, "tree:tovarn notes"},
      {Cmd::Palette, false, "palette"},
  };
  for (const auto& c : cases) {
    // Each case gets a state of its own, because effects() reports all that has piled up and not
    // just the last command's part.
    Notes n;
    const ItemId id = stored_note(n, "# Plans\nfor the week");
    if (c.note_open) open(n, id);
    // Cleared so that "focus-editor" can only come from the command itself and not from opening
    // the note.
    n.app->focus_editor = false;
    run_command(*n.app, n.ctx(), c.cmd);
    std::string expected = c.expected;
    // The id is new in each case, so the table writes "{id}" and these four characters are
    // replaced by the real one. Expected texts without it stay as they are.
    if (auto at = expected.find("{id}"); at != std::string::npos)
      expected.replace(at, 4, proto::to_string(id));
    EXPECT_EQ(effects(*n.app), expected) << cmd_name(c.cmd);
  }
}

TEST(RunCommand, ADisabledCommandDoesNothing) {
  Notes n;
  for (std::size_t v = 0; v < kCommandCount; ++v) {
    const Cmd cmd = static_cast<Cmd>(v);
    // The flag is cleared by hand for each command, Palette included. Calling set_command_flags
    // after this would set the flags from the app's state again.
    n.app->commands->set_enabled(action_id(cmd), false);
    run_command(*n.app, n.ctx(), cmd);
  }
  EXPECT_EQ(effects(*n.app), "");
  EXPECT_EQ(n.app->open.state, OpenNote::State::None);
}

TEST(RunCommand, SyncAndLockGoToTheirThreadsOrSayTheyStopped) {
  Notes n;
  // Sync is not enabled without a worker, and run_command would drop it, so the flag is set by
  // hand to reach the code that finds the worker missing.
  n.app->commands->set_enabled(action_id(Cmd::Sync), true);
  run_command(*n.app, n.ctx(), Cmd::Sync);
  EXPECT_EQ(effects(*n.app), "sync-failed:the sync worker stopped");

  auto [worker_tx, worker_rx] = base::channel<WorkerCommand>();
  auto [hub_tx, hub_rx] = base::channel<HubCommand>();
  n.app->worker_commands = std::move(worker_tx);
  n.app->hub_commands = std::move(hub_tx);
  // The failure from the first run would otherwise still be in the status and show up in the
  // effects() check below.
  n.app->sync_status.reset();
  run_command(*n.app, n.ctx(), Cmd::Sync);
  run_command(*n.app, n.ctx(), Cmd::Lock);
  EXPECT_EQ(worker_rx.try_recv(), WorkerCommand{WorkerCommand::SyncNow{}});
  EXPECT_EQ(hub_rx.try_recv(), HubCommand::Lock);
  // A request that was handed over leaves no trace in the window; only a failed one does.
  EXPECT_EQ(effects(*n.app), "");

  // A hub link whose dispatcher ended takes no more requests.
  { auto gone = std::move(hub_rx); }
  // The app still holds its sending end, so the notice comes from the failed send. It reads the
  // same as when there is no hub link at all, which the Lock case of EachCommandLeavesWhatItShould
  // covers.
  run_command(*n.app, n.ctx(), Cmd::Lock);
  EXPECT_EQ(effects(*n.app), "notice:The connection to tovarn hub stopped; restart tovarn notes.");
}

TEST(RunCommand, TheFolderCommandsAskForTheChosenFolder) {
  Notes n;
  const ItemId folder = n.put(folder_of("Work"));
  ASSERT_TRUE(load_notes(*n.app));
  using P = SidebarPlace;
  // folder_request only works out the message and changes nothing, so all cases share one state.
  // It gives nullopt for a command that is not about folders, and for Rename and Delete when the
  // chosen place is not a folder.
  const struct {
    Cmd cmd;
    SidebarPlace place;
    std::optional<FolderMsg> msg;
  } cases[] = {
      {Cmd::NewFolder, P::AllNotes{}, FolderMsg::NewFolderIn{}},
      {Cmd::NewFolder, P::InFolder{folder}, FolderMsg::NewFolderIn{}},  // always at the top
      {Cmd::RenameFolder, P::InFolder{folder}, FolderMsg::Rename{folder}},
      {Cmd::DeleteFolder, P::InFolder{folder}, FolderMsg::Delete{folder}},
      {Cmd::RenameFolder, P::AllNotes{}, std::nullopt},
      {Cmd::DeleteFolder, P::SharedUnfiled{}, std::nullopt},
      {Cmd::Graph, P::InFolder{folder}, std::nullopt},
  };
  for (const auto& c : cases) {
    n.app->place = c.place;
    EXPECT_EQ(folder_request(*n.app, c.cmd), c.msg) << cmd_name(c.cmd);
  }
}

// The check mark is kept in the command set, apart from folders_shown, so the command has to
// change both together. The mark is looked up anew for each comparison.
TEST(RunCommand, ShowFoldersFlipsItsCheckMarkBothWays) {
  Notes n;
  const auto checked = [&] {
    return n.app->commands->find(action_id(Cmd::ToggleFolders))->checked;
  };
  run_command(*n.app, n.ctx(), Cmd::ToggleFolders);
  EXPECT_FALSE(n.app->folders_shown);
  EXPECT_EQ(checked(), false);
  run_command(*n.app, n.ctx(), Cmd::ToggleFolders);
  EXPECT_TRUE(n.app->folders_shown);
  EXPECT_EQ(checked(), true);
}

TEST(RunCommand, EditOrPreviewGoesToThePreviewFromEitherEditingMode) {
  Notes n;
  for (ViewMode from : {ViewMode::Edit, ViewMode::EditAndPreview}) {
    n.app->open.mode = from;
    run_command(*n.app, n.ctx(), Cmd::ToggleView);
    EXPECT_EQ(n.app->open.mode, ViewMode::Preview);
    EXPECT_FALSE(n.app->focus_editor);
  }
  // The loop last came from EditAndPreview, yet the way back leads to Edit: the command does not
  // remember which editing mode was left. Only this direction asks for the editor's focus.
  run_command(*n.app, n.ctx(), Cmd::ToggleView);
  EXPECT_EQ(n.app->open.mode, ViewMode::Edit);
  EXPECT_TRUE(n.app->focus_editor);
}

TEST(RunCommand, TheGraphShowsOnlyOnceTheOpenNoteIsStored) {
  Notes n;
  n.begin("typed");
  // Showing the graph stores the open note first. With inserts failing, the command must stop
  // there and leave the typed note open as a new one.
  fail_inserts(n.db);
  run_command(*n.app, n.ctx(), Cmd::Graph);
  EXPECT_FALSE(n.app->graph.is_shown);
  EXPECT_EQ(n.app->open.state, OpenNote::State::New);

  drop_trigger(n.db, "fail_insert");
  // Makes the pending save due now, so that with the trigger gone the next run can store the note
  // and then show the graph.
  n.app->save_due = n.loop.now();
  run_command(*n.app, n.ctx(), Cmd::Graph);
  EXPECT_TRUE(n.app->graph.is_shown);
  EXPECT_TRUE(n.app->graph.focus_requested);
  // The typed note is in the list, so it was both stored and loaded again.
  EXPECT_EQ(n.listed(), std::vector<std::string>{"typed"});

  run_command(*n.app, n.ctx(), Cmd::Graph);
  EXPECT_FALSE(n.app->graph.is_shown);
  // A new note hides it too.
  run_command(*n.app, n.ctx(), Cmd::Graph);
  run_command(*n.app, n.ctx(), Cmd::New);
  EXPECT_FALSE(n.app->graph.is_shown);
}

// ---- opening

TEST(OpenNote, TakesTheListedNoteAndShowsItAsTheTextAsks) {
  Notes n;
  Note written = note_of("# Plans\n- milk", 111, 222, {"home"});
  const ItemId folder = n.put(folder_of("Work"));
  written.folder = folder;
  const ItemId id = n.put(written);
  // A note of nothing but white space has nothing to preview, so it opens in Edit with the editor
  // focused, while the note with text opens in the preview.
  const ItemId blank = n.put(note_of("  \n\t"));
  ASSERT_TRUE(load_notes(*n.app));
  // open_count goes up by one for each note that is opened. The tests below use it to tell a real
  // opening from a call that changed nothing.
  const std::uint64_t count = n.app->open_count;

  open(n, id);
  const OpenNote& o = n.app->open;
  EXPECT_EQ(o.text.view(), "# Plans\n- milk");
  EXPECT_EQ(o.tags, notes::Tags{base::SecretString("home")});
  EXPECT_EQ(o.folder, folder);
  EXPECT_EQ(o.created, 111u);
  EXPECT_FALSE(o.shared);
  EXPECT_EQ(o.version, n.app->loaded_notes.front().version);
  EXPECT_EQ(n.app->open_count, count + 1);
  EXPECT_EQ(o.mode, ViewMode::Preview);
  EXPECT_FALSE(n.app->focus_editor);

  open(n, blank);
  EXPECT_EQ(n.app->open.mode, ViewMode::Edit);
  EXPECT_TRUE(n.app->focus_editor);
  EXPECT_EQ(n.app->open_count, count + 2);
}

TEST(OpenNote, TheOpenNoteAgainStoresAndReloadsNothing) {
  Notes n;
  const ItemId id = stored_note(n, "mine");
  open(n, id);
  n.type("mine, edited");
  // Opening the note that is already open has to return before the usual storing and loading.
  // Otherwise the typed text would be saved early or replaced by the stored one.
  const auto count = n.app->open_count;
  open_note(*n.app, n.ctx(), id);
  EXPECT_TRUE(n.app->save_due.has_value());  // still pending, not stored
  EXPECT_EQ(n.stored().size(), 1u);
  // The list still shows the stored title, because the edit has not been written.
  EXPECT_EQ(n.listed(), std::vector<std::string>{"mine"});
  EXPECT_EQ(n.app->open_count, count);
}

TEST(OpenNote, AnEditThatCannotBeStoredKeepsItsNoteOpen) {
  Notes n;
  const ItemId other = stored_note(n, "other");
  n.begin("typed, not stored");
  fail_inserts(n.db);
  // Opening another note stores the current one first. As that fails, the switch is called off, so
  // the typed text is not lost.
  open_note(*n.app, n.ctx(), other);
  EXPECT_EQ(n.app->open.state, OpenNote::State::New);
  EXPECT_EQ(n.app->open.text.view(), "typed, not stored");
  ASSERT_EQ(n.notices().size(), 1u);
  // Only the start is compared, since the rest is the error's own text. The whole notice is
  // printed if the check fails.
  EXPECT_TRUE(n.notices()[0].starts_with("error: Could not save the note: ")) << n.notices()[0];
}

TEST(OpenNote, ANoteThatDoesNotOpenIsToldAndTheOpenOneStays) {
  Notes n;
  const ItemId good = stored_note(n, "good");
  const ItemId damaged = new_id();
  // Three bytes that do not open as a note, written past the app. The load after this still
  // succeeds: the item is listed with an error in place of its content.
  ASSERT_TRUE(n.other.insert(kPrivateNamespace, damaged, std::vector<std::uint8_t>{0x80, 1, 2}));
  ASSERT_TRUE(load_notes(*n.app));
  open(n, good);
  const auto count = n.app->open_count;
  open_note(*n.app, n.ctx(), damaged);
  EXPECT_EQ(n.app->open.id, good);
  EXPECT_EQ(n.app->open_count, count);
  const auto listed = std::find_if(n.app->loaded_notes.begin(), n.app->loaded_notes.end(),
                                   [&](const LoadedNote& l) { return l.id == damaged; });
  ASSERT_FALSE(listed->content);
  // The notice carries the same error that the list entry holds, so it is compared with that
  // instead of a fixed text.
  EXPECT_EQ(n.notices(), std::vector<std::string>{"error: " + to_string(listed->content.error())});

  // An id that is not listed does nothing at all.
  open_note(*n.app, n.ctx(), new_id());
  EXPECT_EQ(n.app->open.id, good);
  EXPECT_EQ(n.notices().size(), 1u);
}

TEST(OpenNote, TheSidebarFollowsTheNoteUnlessAllNotesAreShown) {
  Notes n;
  // Set before anything shared is put and loaded, so that the shared note can be read along with
  // the private ones.
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId top = n.put(folder_of("Work"));
  const ItemId mid = n.put(folder_in("Plans", top));
  const ItemId low = n.put(folder_in("2025", mid));
  Note deep = note_of("deep");
  deep.folder = low;
  const ItemId deep_id = n.put(deep);
  const ItemId shared_id = n.put(note_of("shared"), true);
  Note lost = note_of("lost");
  lost.folder = new_id();  // a folder that is gone counts as none
  const ItemId lost_id = n.put(lost);
  ASSERT_TRUE(load_notes(*n.app));
  using P = SidebarPlace;

  // From AllNotes the place never changes. From elsewhere it goes to the note's folder, or to the
  // unfiled place of the note's namespace, and a note whose folder is gone counts as unfiled.
  const struct {
    SidebarPlace from;
    ItemId note;
    SidebarPlace to;
  } cases[] = {
      {P::AllNotes{}, deep_id, P::AllNotes{}},
      {P::AllNotes{}, shared_id, P::AllNotes{}},
      {P::Unfiled{}, deep_id, P::InFolder{low}},
      {P::Unfiled{}, shared_id, P::SharedUnfiled{}},
      {P::SharedUnfiled{}, lost_id, P::Unfiled{}},
      {P::InFolder{top}, lost_id, P::Unfiled{}},
      {P::InFolder{top}, shared_id, P::SharedUnfiled{}},
  };
  for (const auto& c : cases) {
    // Opening the open note again does nothing, and two cases in a row open `lost`. Without this
    // reset the second would keep the place it started from.
    n.app->open = OpenNote{};
    n.app->place = c.from;
    n.app->collapsed_folders = {top, mid, low};
    open(n, c.note);
    EXPECT_EQ(n.app->place, c.to) << n.app->open.text.view();
    // Following a note into a folder unfolds the folders above it, not the folder itself.
    const bool into = c.to.is<P::InFolder>() && !c.from.is<P::InFolder>();
    // Only the case from Unfiled to the deep note makes `into` true: top and mid are unfolded and
    // low stays folded. In all the others the three remain folded.
    const std::set<ItemId> folded = into ? std::set<ItemId>{low} : std::set<ItemId>{top, mid, low};
    EXPECT_EQ(n.app->collapsed_folders, folded);
  }
}

// ---- beginning

TEST(BeginNote, TakesTheChosenPlacesFolderAndNamespace) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId mine = n.put(folder_of("Mine"));
  const ItemId ours = n.put(folder_of("Ours"), true);
  ASSERT_TRUE(load_notes(*n.app));
  using P = SidebarPlace;
  // The namespace comes from the place: a folder passes on its own, so a note begun in "Ours" is
  // shared, and without a folder only SharedUnfiled gives a shared note.
  const struct {
    SidebarPlace place;
    std::optional<ItemId> folder;
    bool shared;
  } cases[] = {
      {P::AllNotes{}, std::nullopt, false},     {P::Unfiled{}, std::nullopt, false},
      {P::SharedUnfiled{}, std::nullopt, true}, {P::InFolder{mine}, mine, false},
      {P::InFolder{ours}, ours, true},
  };
  for (const auto& c : cases) {
    n.app->place = c.place;
    // The case before has set this, so it is cleared to show that each new note asks for the focus
    // itself.
    n.app->focus_editor = false;
    const auto count = n.app->open_count;
    const std::uint64_t before = now_ms();
    run_command(*n.app, n.ctx(), Cmd::New);
    const OpenNote& o = n.app->open;
    EXPECT_EQ(o.state, OpenNote::State::New);
    EXPECT_EQ(o.folder, c.folder);
    EXPECT_EQ(o.shared, c.shared);
    EXPECT_TRUE(o.text.empty() && o.tags.empty() && o.extra.empty());
    EXPECT_GE(o.created, before);
    EXPECT_EQ(o.mode, ViewMode::Edit);
    EXPECT_TRUE(n.app->focus_editor);
    EXPECT_EQ(n.app->open_count, count + 1);
  }
  // Nothing is stored for an empty new note.
  EXPECT_EQ(n.stored().size(), 1u);
}

TEST(BeginNote, NothingWhileTheOpenNoteCannotBeStored) {
  Notes n;
  n.begin("typed");
  fail_inserts(n.db);
  const auto count = n.app->open_count;
  // New stores the open note first, as opening another one does. When that fails no new note is
  // begun, and the typed text stays.
  run_command(*n.app, n.ctx(), Cmd::New);
  EXPECT_EQ(n.app->open.text.view(), "typed");
  EXPECT_EQ(n.app->open_count, count);
}

// ---- places

TEST(Places, BrokenTreesStandAtTheTopOfTheirNamespace) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  // A and B name each other as parent, so both ids must exist before either folder is written.
  // n.put hands out an id only afterwards, hence put_as below.
  const ItemId a = new_id(), b = new_id();
  // The body is sealed for the same id under which it is inserted, with the keys of the namespace
  // it goes into.
  const auto put_as = [&](const ItemId& id, const Folder& f, bool shared = false) {
    auto body = must(note::seal_item(f, n.keys(shared), id), "seal");
    must(n.other.insert(shared ? kSharedNamespace : kPrivateNamespace, id, body), "insert");
  };
  put_as(a, folder_in("A", b));  // A and B hold each other
  put_as(b, folder_in("B", a));
  const ItemId top = n.put(folder_of("Top"));
  const ItemId orphan_parent = n.put(folder_in("Middle", new_id()));  // its parent is gone
  // The parent of "Low" does exist, but that parent's own parent is gone. A break anywhere above
  // puts a folder at the top, so "Low" is expected to have no parent and not to stand below
  // "Middle".
  const ItemId orphan = n.put(folder_in("Low", orphan_parent));
  const ItemId shared_top = n.put(folder_of("Ours"), true);
  // A private folder whose parent is a shared one. A parent in the other namespace does not count,
  // so this one stands at the top of the private folders.
  const ItemId crossing = n.put(folder_in("Mine under ours", shared_top));
  const ItemId nested = n.put(folder_in("Nested", top));
  ASSERT_TRUE(load_notes(*n.app));

  // folder_parent gives the parent a folder is shown under, which may differ from the one written
  // in it.
  const auto parent = [&](const ItemId& id) {
    return folder_parent(*n.app, *find_folder(*n.app, id));
  };
  EXPECT_EQ(parent(a), std::nullopt);
  EXPECT_EQ(parent(b), std::nullopt);
  EXPECT_EQ(parent(orphan_parent), std::nullopt);
  EXPECT_EQ(parent(orphan), std::nullopt);
  EXPECT_EQ(parent(crossing), std::nullopt);
  EXPECT_EQ(parent(nested), top);
  EXPECT_EQ(parent(top), std::nullopt);

  EXPECT_EQ(folder_ancestors(*n.app, a), std::vector<ItemId>{a});
  EXPECT_EQ(folder_ancestors(*n.app, orphan), std::vector<ItemId>{orphan});
  // The path runs from the top down and ends with the folder itself. A folder at the top gives
  // just its own id, and an unknown id gives an empty path.
  EXPECT_EQ(folder_ancestors(*n.app, nested), (std::vector<ItemId>{top, nested}));
  EXPECT_EQ(folder_ancestors(*n.app, new_id()), std::vector<ItemId>{});

  using P = SidebarPlace;
  // What counts is the namespace the folder itself is in, so `crossing` is private although it
  // names a shared parent. A folder that is not known counts as private.
  const struct {
    SidebarPlace place;
    bool shared;
  } places[] = {{P::AllNotes{}, false},         {P::Unfiled{}, false},
                {P::SharedUnfiled{}, true},     {P::InFolder{shared_top}, true},
                {P::InFolder{crossing}, false}, {P::InFolder{new_id()}, false}};
  for (const auto& c : places) {
    n.app->place = c.place;
    EXPECT_EQ(place_is_shared(*n.app), c.shared);
  }
}

// ---- deleting

TEST(DeleteNote, TheConfirmationNamesWhoLosesTheNote) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId mine = stored_note(n, "mine");
  const ItemId ours = stored_note(n, "ours", true);
  const struct {
    ItemId note;
    std::string label;
    std::string text;
  } cases[] = {
      {mine, "Home", "It is deleted on all your devices."},
      {ours, "Home", "It is deleted for everyone on Home."},
      {ours, "", "It is deleted for everyone on the server."},
  };
  for (const auto& c : cases) {
    // Set before the command runs, as the question's text names the server. An empty label is
    // replaced by "the server".
    n.app->profiles[0].label = c.label;
    open(n, c.note);
    // The question from the case before was never answered. Running Delete again replaces it, or
    // the last case would still read "Home".
    run_command(*n.app, n.ctx(), Cmd::Delete);
    ASSERT_TRUE(n.app->dialogs.delete_note);
    const ui::MessageDialog& d = *n.app->dialogs.delete_note;
    EXPECT_EQ(d.title(), "Delete this note?");
    EXPECT_EQ(d.text(), c.text);
    // The tests below answer by position: 0 is "Cancel" and 1 is "Delete".
    EXPECT_EQ(d.buttons(), (std::vector<std::string>{"Cancel", "Delete"}));
  }
  EXPECT_EQ(server_label(*n.app), "the server");
}

TEST(DeleteNote, OnlyDeleteDeletesAndEveryAnswerCloses) {
  Notes n;
  const ItemId id = stored_note(n, "keep me");
  open(n, id);
  // Dismissing the question counts as "Cancel": both close it and leave the note open and stored.
  for (auto answer : {ui::DialogAnswer::dismissed(), ui::DialogAnswer::button(0)}) {
    run_command(*n.app, n.ctx(), Cmd::Delete);
    answer_delete(*n.app, n.ctx(), answer);
    EXPECT_FALSE(n.app->dialogs.delete_note);
    EXPECT_EQ(n.app->open.id, id);
  }
  EXPECT_EQ(n.stored().size(), 1u);

  n.type("keep me, edited");  // a pending edit goes with the note
  run_command(*n.app, n.ctx(), Cmd::Delete);
  answer_delete(*n.app, n.ctx(), ui::DialogAnswer::button(1));
  EXPECT_FALSE(n.app->dialogs.delete_note);
  EXPECT_EQ(n.app->open.state, OpenNote::State::None);
  EXPECT_TRUE(n.app->open.text.empty());
  // With the note gone the pending save must go too, or it could write the edited text back.
  EXPECT_FALSE(n.app->save_due);
  EXPECT_EQ(n.stored().size(), 0u);
  EXPECT_EQ(n.listed(), std::vector<std::string>{});
  // The reload asks for a round, and there is no worker here.
  EXPECT_EQ(effects(*n.app), "sync-failed:the sync worker stopped");
}

// Ctrl+N or a click in the list can reach the window while the question stands; "Delete" was
// meant for the note it named.
TEST(DeleteNote, ANoteOpenedWhileTheQuestionStandsIsNotDeleted) {
  Notes n;
  const ItemId asked = stored_note(n, "asked about");
  const ItemId other = stored_note(n, "opened meanwhile");
  open(n, asked);
  run_command(*n.app, n.ctx(), Cmd::Delete);
  // The question still belongs to the first note, so the answer has to be compared with the note
  // that is open by then.
  open(n, other);
  answer_delete(*n.app, n.ctx(), ui::DialogAnswer::button(1));
  // The question is gone although nothing was deleted, so it cannot be answered a second time.
  EXPECT_FALSE(n.app->dialogs.delete_note);
  EXPECT_EQ(n.app->open.id, other);
  EXPECT_EQ(n.stored().size(), 2u);

  // The same with a new note in the editor: the answer meant for the stored one must not close it
  // either.
  run_command(*n.app, n.ctx(), Cmd::Delete);
  run_command(*n.app, n.ctx(), Cmd::New);
  answer_delete(*n.app, n.ctx(), ui::DialogAnswer::button(1));
  EXPECT_EQ(n.app->open.state, OpenNote::State::New);
  EXPECT_EQ(n.stored().size(), 2u);
}

TEST(DeleteNote, ANewNoteClosesWithoutTouchingTheStore) {
  Notes n;
  stored_note(n, "other");
  n.begin("never stored");
  // An unchanged data version shows that nothing at all was committed, which the count of stored
  // notes alone could not.
  const auto version = must(n.other.data_version(), "version");
  run_command(*n.app, n.ctx(), Cmd::Delete);
  answer_delete(*n.app, n.ctx(), ui::DialogAnswer::button(1));
  EXPECT_EQ(n.app->open.state, OpenNote::State::None);
  EXPECT_FALSE(n.app->save_due);
  EXPECT_EQ(must(n.other.data_version(), "version"), version);
  EXPECT_EQ(n.stored().size(), 1u);
}

TEST(DeleteNote, AFailedDeletionKeepsTheNoteOpen) {
  Notes n;
  const ItemId id = stored_note(n, "stays");
  open(n, id);
  // Deleting a note removes its row from `items`, so a trigger that aborts the removal makes the
  // whole step fail.
  sqlite3_cli(n.db,
              "CREATE TRIGGER no_delete BEFORE DELETE ON items "
              "BEGIN SELECT RAISE(ABORT, 'made to fail'); END;");
  run_command(*n.app, n.ctx(), Cmd::Delete);
  answer_delete(*n.app, n.ctx(), ui::DialogAnswer::button(1));
  EXPECT_EQ(n.app->open.id, id);
  EXPECT_EQ(n.app->open.state, OpenNote::State::Stored);
  ASSERT_EQ(n.notices().size(), 1u);
  EXPECT_TRUE(n.notices()[0].starts_with("error: Could not delete the note: ")) << n.notices()[0];
  EXPECT_EQ(n.stored().size(), 1u);
}

// ---- copying a link

TEST(CopyLink, PutsTheLinkToTheStoredNoteOnTheClipboard) {
  Notes n;
  ui::desktop::fakes::FakeDesktop desktop;
  n.app->desktop = &desktop;
  // The stored title says [b] and the editor's says [a], so the link shows which of the two was
  // used.
  const ItemId id = stored_note(n, "# Plan [b]\\x\nmore");
  open(n, id);
  n.type("# Plan [a]\\x\nmore");  // the title as the editor holds it now
  run_command(*n.app, n.ctx(), Cmd::CopyLink);
  // The title is the first line without its "# ", here Plan [a]\x. Brackets and backslashes get a
  // backslash before them, as a bare "]" could end the link's text early.
  const std::string link = "[Plan \\[a\\]\\\\x](note:" + proto::to_string(id) + ")";
  EXPECT_EQ(desktop.board().calls(),
            std::vector<FakeClipboard::Call>{FakeClipboard::WroteText{link}});
  EXPECT_EQ(n.notices(),
            std::vector<std::string>{"plain: Link copied. Paste it into another note."});

  n.app->notices.clear();
  // Three failures at three different points: writing to the clipboard, getting hold of it, and
  // having no desktop at all. Each one armed with next() is used up by a single command.
  desktop.board().write_fails.next(ClipboardError::NotOwner{});
  run_command(*n.app, n.ctx(), Cmd::CopyLink);
  desktop.clipboard_fails.next(ClipboardError::NoDisplay{});
  run_command(*n.app, n.ctx(), Cmd::CopyLink);
  n.app->desktop = nullptr;
  run_command(*n.app, n.ctx(), Cmd::CopyLink);
  const auto notices = n.notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0],
            "error: Could not copy the link: " +
                base::error_chain(ui::desktop::ClipboardError{ClipboardError::NotOwner{}}));
  EXPECT_EQ(notices[1], "error: Could not copy the link: the program has no display");
  EXPECT_EQ(notices[2], "error: Could not copy the link: the desktop has no clipboard");
}

// ---- sending

struct Sending : Notes {
  vault::Padlock bob = must(vault::Padlock::generate(), "padlock");
  base::Receiver<WorkerCommand> worker;
  ItemId note_id;

  // `worker` is set up by connect(), which needs the app, and the Notes base is complete by then.
  // The note is given tags, a folder and extra data, so that a copy shows what goes along and what
  // stays behind.
  Sending() : worker(connect()) {
    Note written = note_of("# For you\nread this", 111, 222, {"gift"});
    written.folder = put(folder_of("Mine"));
    written.extra = base::SecretString("second");
    note_id = put(written);
    EXPECT_TRUE(load_notes(*app));
    open_note(*app, ctx(), note_id);
    app->padlocks = {{"bob", bob.public_key}};
  }
  base::Receiver<WorkerCommand> connect() {
    auto [tx, rx] = base::channel<WorkerCommand>();
    app->worker_commands = std::move(tx);
    return std::move(rx);
  }
  // Takes one command without waiting, since send_copy has already queued it on this thread. If
  // there is none, or it is of another kind, the test is marked as failed and an empty Send is
  // returned.
  WorkerCommand::Send sent() {
    auto got = worker.try_recv();
    EXPECT_TRUE(got);
    if (!got) return {};
    auto* send = std::get_if<WorkerCommand::Send>(&got->kind);
    EXPECT_TRUE(send);
    return send ? std::move(*send) : WorkerCommand::Send{};
  }
};

// The modification time is not checked here, because it is the time of sending and not the
// original's 222.
void expect_copy(const Note& got, std::string_view text) {
  EXPECT_EQ(got.text.view(), text);
  EXPECT_EQ(got.tags, notes::Tags{base::SecretString("gift")});
  EXPECT_EQ(got.extra.view(), "second");
  EXPECT_EQ(got.created, 111u);
  EXPECT_EQ(got.folder, std::nullopt);  // the sender's folders mean nothing to the recipient
}

TEST(SendCopy, IntoThePadlockOfAUserWhoHasOne) {
  Sending s;
  s.type("# For you\nread this, edited");  // the editor's text, stored or not
  const std::uint64_t before = now_ms();
  send_copy(*s.app, s.ctx(), "bob");
  const auto send = s.sent();
  EXPECT_EQ(send.recipient, "bob");
  ASSERT_FALSE(send.body.empty());
  // The first byte tells the two ways of sealing apart: 0x81 for a padlock, and 0x80 for the
  // shared keys in the next test.
  EXPECT_EQ(send.body[0], 0x81);
  // No keyring is given, so only bob's padlock can have opened it. The id has to be the one sent
  // along with the body.
  auto opened = notes::note::open_sent(send.body, &s.bob, nullptr, send.id);
  ASSERT_TRUE(opened) << to_string(opened.error());
  expect_copy(*opened, "# For you\nread this, edited");
  EXPECT_GE(opened->modified, before);
  EXPECT_EQ(s.notices(), std::vector<std::string>{});
  // Nothing of it is written here.
  EXPECT_EQ(s.stored().size(), 2u);
}

TEST(SendCopy, UnderTheServersSharedKeysForAUserWithoutAPadlock) {
  Sending s;
  const Keyring server_keys = keyring_of({1, 2}, 70);
  s.app->old_shared_keyring = server_keys;
  send_copy(*s.app, s.ctx(), "carol");
  // The same note is sent twice to show that each copy gets an id and a sealed body of its own.
  send_copy(*s.app, s.ctx(), "carol");
  const auto first = s.sent(), second = s.sent();
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first.body, second.body);
  for (const auto& send : {first, second}) {
    EXPECT_EQ(send.recipient, "carol");
    ASSERT_EQ(send.body[0], 0x80);
    auto opened = notes::note::open_sent(send.body, nullptr, &server_keys, send.id);
    ASSERT_TRUE(opened) << to_string(opened.error());
    expect_copy(*opened, "# For you\nread this");
    // Sealed under the sent-note label, so it opens as nothing else.
    EXPECT_FALSE(
        notes::note::open_sealed(send.body, server_keys, vault::labels::kSharedNoteV1, send.id));
  }
}

TEST(SendCopy, FailuresAreToldAndNothingGoesOut) {
  Sending s;
  send_copy(*s.app, s.ctx(), "carol");
  // "bo" is the beginning of "bob", so matching by prefix would wrongly use bob's padlock.
  send_copy(*s.app, s.ctx(), "bo");                 // names match exactly
  s.app->padlocks = {{"bob", proto::PublicKey{}}};  // an all-zero key locks nothing
  send_copy(*s.app, s.ctx(), "bob");
  EXPECT_FALSE(s.worker.try_recv());
  // A usable padlock again, so that the missing worker is the only reason left for the next two
  // failures.
  s.app->padlocks = {{"bob", s.bob.public_key}};
  { auto gone = std::move(s.worker); }
  send_copy(*s.app, s.ctx(), "bob");
  // Above, the sender was there but its receiver was gone; now there is no sender either. Both
  // give the same notice.
  s.app->worker_commands.reset();
  send_copy(*s.app, s.ctx(), "bob");
  // Five attempts give five notices, in the order they were made.
  EXPECT_EQ(s.notices(),
            (std::vector<std::string>{
                "error: The note was not sent: carol has no padlock yet. It comes once carol "
                "unlocks tovarn.",
                "error: The note was not sent: bo has no padlock yet. It comes once bo unlocks "
                "tovarn.",
                "error: The note was not sent: note does not open: that account's padlock is not "
                "a valid key; nothing is locked in it",
                "error: The note was not sent: the sync worker stopped.",
                "error: The note was not sent: the sync worker stopped.",
            }));
}

}  // namespace
}  // namespace tovarn::notes_app
