// The notes program's state as it is built: its start values, the command set, what stops the
// build, the record made from the open note, closing the notes on a hub state, and the drop.

#include "tovarn/notes_app/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_fixture.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/ui/event.hpp"

namespace tovarn::notes_app {
namespace {

using namespace test;

// Two notes lie in the store before the build, yet without a keyring they can only be counted:
// loaded_notes stays empty while pending_changes is 2.
TEST(NewState, StartsConnectingWithoutKeysAndShowsNoNoteEvenWithNotesStored) {
  Device device;
  const ServerProfile a = device.server("a");
  const ServerProfile b = device.server("b");
  {
    // The file exists with notes before the program starts.
    auto store = sync::LocalStore::open(a.notes_db);
    ASSERT_TRUE(store);
    insert_plain(*store, "# Kept");
    insert_plain(*store, "# Also kept");
  }
  // The store opened above is closed by the end of its block, so the program opens a file that
  // nothing else in the test holds.
  auto app = device.app({a, b});
  ASSERT_TRUE(app);

  EXPECT_EQ(app->hub_state, HubState{HubState::Connecting{}});
  EXPECT_EQ(app->chosen, 0U);
  EXPECT_EQ(app->server().name, "a");
  EXPECT_FALSE(app->vault_keyring);
  EXPECT_FALSE(app->shared_keyring);
  EXPECT_FALSE(app->old_shared_keyring);
  EXPECT_FALSE(app->shared_problem);
  EXPECT_EQ(app->open.state, OpenNote::State::None);
  EXPECT_TRUE(app->loaded_notes.empty());
  EXPECT_TRUE(app->loaded_folders.empty());
  // The one read counted what waits to sync and took the data version.
  EXPECT_EQ(app->pending_changes, 2U);
  EXPECT_TRUE(app->last_data_version);
  EXPECT_FALSE(app->save_due);
  // No frame has run yet, and it is the first poll step that sets this deadline.
  EXPECT_FALSE(app->poll_due);
  EXPECT_FALSE(app->worker_commands);
  EXPECT_FALSE(app->hub_commands);
  EXPECT_TRUE(app->hub_vaults.empty());
  EXPECT_EQ(app->place, SidebarPlace{SidebarPlace::AllNotes{}});
  EXPECT_TRUE(app->folders_shown);
  EXPECT_FALSE(app->graph.is_shown);
  EXPECT_TRUE(app->search.empty());
  EXPECT_TRUE(app->notices.empty());
}

// The build itself has to create the profile folder, readable by its owner alone, and the database
// file. The data folder is made by the test, because the store needs it to be there.
TEST(NewState, MakesTheFirstServersFoldersAndStore) {
  Device device;
  // Neither folder of the server exists yet on the profile side; the data side holds only the
  // folder the store goes into.
  const client::ServerDirs dirs = device.profile.server("fresh");
  ASSERT_TRUE(client::create_private_dir_all(dirs.data));
  const ServerProfile fresh{.name = "fresh",
                            .label = "New server",
                            .profile_dir = dirs.config,
                            .notes_db = dirs.data / "notes.db"};
  auto app = device.app({fresh});
  ASSERT_TRUE(app);
  EXPECT_TRUE(fs::is_directory(dirs.config));
  // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, so the
  // mode must be exactly 0700; one extra bit for the group fails the test.
  EXPECT_EQ(fs::status(dirs.config).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_regular_file(fresh.notes_db));
  EXPECT_EQ(app->pending_changes, 0U);
}

// Each half spoils one path by putting the wrong kind of entry there, and checks that the error
// names the step that failed: Store for the database, Profile for the folder.
TEST(NewState, AStoreOrFolderThatDoesNotOpenEndsTheBuild) {
  Device device;
  ServerProfile db_is_folder = device.server("a");
  // A folder now has the database's name, so no file can be opened there.
  fs::create_directory(db_is_folder.notes_db);
  // Called directly and not through the fixture, since the test needs the error of a build that
  // fails.
  auto refused = notes_app_new({db_is_folder}, device.temp / "s", device.temp / "t");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<AppError::Store>()) << base::error_chain(refused.error());

  ServerProfile profile_is_file = device.server("b");
  // This removes a folder only when it is empty. The plain file made next takes its path, so the
  // folder can neither be found nor created.
  fs::remove(profile_is_file.profile_dir);
  {
    std::FILE* f = std::fopen(profile_is_file.profile_dir.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto no_folder = notes_app_new({profile_is_file}, device.temp / "s", device.temp / "t");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is<AppError::Profile>());
  // The message has to contain the path, so a user can tell which folder is in the way.
  EXPECT_NE(base::error_chain(no_folder.error()).find(profile_is_file.profile_dir.string()),
            std::string::npos)
      << base::error_chain(no_folder.error());
}

// One expected row of the command table. The row's position matters too, as the test derives the
// action id from it.
struct CommandCase {
  Cmd cmd;
  std::string label;
  std::string shortcut;  // as the toolkit writes it; empty: none
  std::string tooltip;
  bool icon;
};

TEST(Commands, TwentyInTheirOrderWithShortcutsTooltipsAndIcons) {
  // Kept in the order of registration. Inserting or moving a command shifts the ids of those after
  // it, so this list has to change together with the command set.
  const std::vector<CommandCase> cases = {
      {Cmd::New, "New note", "Ctrl+N", "", true},
      {Cmd::Find, "Find", "Ctrl+F", "Search the notes by text or #tag", true},
      {Cmd::GoTo, "Go to note", "Ctrl+O", "Open a note by a few letters of its title or folder",
       true},
      {Cmd::InsertLink, "Insert link to note", "",
       "At the caret in the editor; typing [[ there does it too", true},
      {Cmd::Delete, "Delete note", "", "Delete the open note on all your devices", true},
      {Cmd::Sync, "Sync now", "", "", true},
      {Cmd::NewFolder, "New folder", "Ctrl+Shift+N",
       "A folder at the top; right-click a folder for one inside it", true},
      {Cmd::RenameFolder, "Rename folder", "", "Rename the chosen folder", true},
      {Cmd::DeleteFolder, "Delete folder", "",
       "Delete the chosen folder; what it holds moves up a level", true},
      {Cmd::ToggleFolders, "Show folders", "Ctrl+Shift+B", "", false},
      {Cmd::Graph, "Graph", "Ctrl+G",
       "Every note as a dot, and the links between them; again to go back", true},
      {Cmd::ToggleView, "Edit or preview", "Ctrl+E",
       "Switch the open note between its Markdown and how it looks", true},
      {Cmd::CopyLink, "Copy link to note", "", "A link to the open note, to paste into another one",
       true},
      {Cmd::Send, "Send to...", "", "A copy of the open note, into another user's Inbox", true},
      {Cmd::Print, "Print...", "Ctrl+P", "The open note, as the preview shows it", true},
      {Cmd::ExportPdf, "Export as PDF...", "", "The open note, as the preview shows it", true},
      {Cmd::ExportMarkdown, "Export as Markdown...", "", "The open note, as a .md file", true},
      {Cmd::ExportAll, "Export all notes as Markdown...", "",
       "Every note as a .md file, folders as folders", true},
      {Cmd::Lock, "Lock", "Ctrl+L", "Lock the vaults, and with them the notes", true},
      {Cmd::Palette, "Command palette", "Ctrl+Shift+P", "", false},
  };
  Device device;
  auto app = device.app({device.server("a")});
  ASSERT_TRUE(app);
  const auto& actions = app->commands->actions();
  // Stops the test on a different count, because the loop indexes actions by the positions in
  // cases.
  ASSERT_EQ(actions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CommandCase& c = cases[i];
    const ui::Action& a = actions[i];
    SCOPED_TRACE(c.label);
    // Ids run upward from 2147483648 by position: New note, at 0, has that very id, and Lock, at
    // 18, has 2147483666. The two lines below check that action_id and command_of undo each other.
    EXPECT_EQ(a.id, 2147483648U + i);
    EXPECT_EQ(action_id(c.cmd), a.id);
    EXPECT_EQ(command_of(a.id), c.cmd);
    EXPECT_EQ(a.label, c.label);
    // An action without a shortcut is compared as empty text, without asking the toolkit to write
    // an empty chord.
    EXPECT_EQ(a.shortcut.empty() ? std::string() : ui::to_string(a.shortcut), c.shortcut);
    EXPECT_EQ(a.description, c.tooltip);
    EXPECT_EQ(!a.icon.empty(), c.icon);
    if (c.icon) {
      EXPECT_NE(a.icon.document().find(R"(viewBox="0 0 24 24")"), std::string::npos);
      EXPECT_NE(a.icon.document().find(R"(stroke-linecap="round")"), std::string::npos);
    }
    // Sync now waits for the worker's first report; Show folders starts with its check mark.
    EXPECT_EQ(a.enabled, c.cmd != Cmd::Sync);
    // An empty optional means the action has no check mark at all, so one that is merely unchecked
    // would fail here.
    EXPECT_EQ(a.checked, c.cmd == Cmd::ToggleFolders ? std::optional<bool>(true) : std::nullopt);
  }
  // The value each command carries is not its place: Lock is 6 but registered last but one.
  EXPECT_EQ(static_cast<int>(Cmd::Lock), 6);
  EXPECT_EQ(cmd_name(Cmd::Lock), "Lock");
  EXPECT_EQ(cmd_name(Cmd::ExportMarkdown), "ExportMarkdown");
  // The ids just outside the range at both ends, one below the first and one past the twentieth,
  // belong to no command, and neither does 0.
  EXPECT_EQ(command_of(2147483647U), std::nullopt);
  EXPECT_EQ(command_of(2147483648U + 20), std::nullopt);
  EXPECT_EQ(command_of(0), std::nullopt);
  // A pressed Ctrl+L comes back as Lock's action.
  EXPECT_EQ(app->commands->match(*ui::parse_chord("Ctrl+L")), action_id(Cmd::Lock));
  EXPECT_EQ(app->commands->match(*ui::parse_chord("Ctrl+Shift+N")), action_id(Cmd::NewFolder));
}

// The argument of to_note is the current time. It becomes modified in both cases, but created only
// where the note has 0 there: 0 turns into 5000, while 1234 stays.
TEST(OpenNoteRecord, KeepsTheTextsAndGivesAnUnknownCreatedTimeNow) {
  OpenNote open;
  open.state = OpenNote::State::Stored;
  open.text = base::SecretString("# Title\nbody");
  open.tags.emplace_back("work");
  open.extra = base::SecretString("kept as read");
  open.folder = proto::ItemId{};
  // A recognizable value in every byte, so a folder id that was lost or cut short would not
  // compare equal.
  open.folder->bytes.fill(7);

  struct Case {
    std::uint64_t created;
    std::uint64_t want_created;
  };
  for (const Case c : {Case{0, 5000}, Case{1234, 1234}}) {
    open.created = c.created;
    const notes::Note note = open.to_note(5000);
    EXPECT_EQ(note.text.view(), "# Title\nbody");
    ASSERT_EQ(note.tags.size(), 1U);
    EXPECT_EQ(note.tags[0].view(), "work");
    EXPECT_EQ(note.extra.view(), "kept as read");
    EXPECT_EQ(note.folder, open.folder);
    EXPECT_EQ(note.created, c.want_created);
    EXPECT_EQ(note.modified, 5000U);
  }
  // The wall clock, in ms since 1970: past 2020, short of 2100.
  EXPECT_GT(now_ms(), 1577836800000U);
  EXPECT_LT(now_ms(), 4102444800000U);
}

// A state with the hub's keys for its one server and a new note typed, its store due.
struct Typed {
  // The order of these members matters: a and app are initialized from device, and destruction
  // runs backwards, so app goes while device still exists.
  Device device;
  ServerProfile a = device.server("a");
  std::unique_ptr<NotesApp> app = device.app({a});

  explicit Typed(std::string_view text) {
    // The vault carries the server's name, "a", and apply_vault_keys then fills vault_keyring from
    // it, the same way a Vaults event of the hub does.
    app->hub_vaults.push_back(vault_of("a", "Home", keyring_of(1, 1)));
    apply_vault_keys(*app, device.ctx());
    EXPECT_TRUE(app->vault_keyring);
    app->open.state = OpenNote::State::New;
    app->open.text = base::SecretString(text);
    // Due at once, so the edit counts as pending without any wait in the test.
    app->save_due = device.ctx().now();
  }

  // The notes stored in "notes", opened with the vault keyring.
  std::vector<notes::Note> stored() {
    // Reads through a store of its own, so it sees what reached the file and works after app is
    // gone.
    auto store = Device::store(a);
    std::vector<notes::Note> out;
    auto rows = store.list("notes");
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      // Opened with the keyring the constructor handed out, not with the one in app, which several
      // tests have cleared by now. A row that does not open fails the test and is left out of the
      // result.
      auto opened = notes::note::open_item(false, row.body,
                                           notes::seal_keys::Private{keyring_of(1, 1)}, row.id);
      EXPECT_TRUE(opened);
      if (opened) out.push_back(std::get<notes::Note>(opened->item));
    }
    return out;
  }
};

TEST(Drop, StoresThePendingEditBeforeTheProgramEnds) {
  Typed typed("# Written just before closing");
  typed.app->open.created = 0;
  // Taken before the drop, as the lower bound for the created time checked below.
  const std::uint64_t before = now_ms();
  // Destroying the state is what stores the edit; nothing in this test calls a save.
  typed.app.reset();
  const auto notes = typed.stored();
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_EQ(notes[0].text.view(), "# Written just before closing");
  // Created 0 became the time of the store.
  EXPECT_GE(notes[0].created, before);
  // Equal because one reading of the clock serves both fields when created was 0.
  EXPECT_EQ(notes[0].created, notes[0].modified);
}

TEST(Drop, AStoreThatFailsIsToldOnStandardErrorOnly) {
  Typed typed("# Not stored");
  // Without the keys the edit cannot be sealed.
  typed.app->vault_keyring.reset();
  ::testing::internal::CaptureStderr();
  // The destructor has no window left to show a notice in, so the captured text is the one trace
  // of the failure, and it must match to the last character.
  typed.app.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-notes: could not save the open note: the notes are locked\n");
  EXPECT_TRUE(typed.stored().empty());
}

// A fresh state is built for each hub state, since the first change already takes the keys away.
// The edit must be sealed before that happens, which the stored note at the end proves.
TEST(HubStates, EveryStateWithoutKeysStoresTheEditThenClosesTheNotes) {
  const std::vector<HubState> states = {HubState::NotRunning{"tovarn hub is not running"},
                                        HubState::NotConnected{}, HubState::Locked{},
                                        HubState::Connecting{}};
  for (const HubState& state : states) {
    Typed typed("# Typed while the hub went away");
    // Given beside the vault keyring, so the test shows that all three are cleared and not just
    // the one from the hub.
    typed.app->shared_keyring = keyring_of(1, 50);
    typed.app->old_shared_keyring = keyring_of(1, 60);
    typed.app->set_hub_state(typed.device.ctx(), state);
    EXPECT_EQ(typed.app->hub_state, state);
    EXPECT_FALSE(typed.app->vault_keyring);
    EXPECT_FALSE(typed.app->shared_keyring);
    EXPECT_FALSE(typed.app->old_shared_keyring);
    EXPECT_EQ(typed.app->open.state, OpenNote::State::None);
    EXPECT_TRUE(typed.app->open.text.view().empty());
    EXPECT_FALSE(typed.app->save_due);
    EXPECT_TRUE(typed.app->loaded_notes.empty());
    // A save that succeeds on the way to locking says nothing to the user.
    EXPECT_TRUE(typed.app->notices.empty());
    const auto notes = typed.stored();
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].text.view(), "# Typed while the hub went away");
  }
}

// Closing goes ahead even when the save fails: the notes are locked and the text is gone, and the
// user learns of it by a notice and by the same words on standard error.
TEST(HubStates, AnEditThatCannotBeStoredIsReportedAndLost) {
  Typed typed("# Lost");
  // A shared note, and no shared keys held: its namespace is locked.
  typed.app->open.shared = true;
  ::testing::internal::CaptureStderr();
  typed.app->set_hub_state(typed.device.ctx(), HubState::NotRunning{"gone"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-notes: Could not save the note before locking: the notes are locked\n");
  // The size is asserted first, as the next lines read the first notice.
  ASSERT_EQ(typed.app->notices.items().size(), 1U);
  EXPECT_EQ(typed.app->notices.items()[0].kind, ui::NoticeKind::Error);
  EXPECT_EQ(typed.app->notices.items()[0].text,
            "Could not save the note before locking: the notes are locked");
  EXPECT_EQ(typed.app->open.state, OpenNote::State::None);
  EXPECT_FALSE(typed.app->vault_keyring);
  EXPECT_TRUE(typed.stored().empty());
}

// Storing and closing hang on held keys. With none held, the note put in by hand survives two
// changes of state, where the same changes in the test above would have cleared it.
TEST(HubStates, WithoutKeysOnlyTheStateChanges) {
  Device device;
  auto app = device.app({device.server("a")});
  ASSERT_TRUE(app);
  app->open.state = OpenNote::State::New;
  app->open.text = base::SecretString("# stays");
  app->set_hub_state(device.ctx(), HubState::NotRunning{"first"});
  app->set_hub_state(device.ctx(), HubState::NotConnected{});
  EXPECT_EQ(app->hub_state, HubState{HubState::NotConnected{}});
  EXPECT_EQ(app->open.text.view(), "# stays");
}

// The fixture has already set a profile, so this checks that a second one replaces both of its
// folders.
TEST(BaseFolders, SetReplacesTheOneHeld) {
  Device device;
  auto app = device.app({device.server("a")});
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->profile);
  EXPECT_EQ(app->profile->config, device.temp / "config");
  app->set_profile(client::Profile(device.temp / "other", device.temp / "other-data"));
  EXPECT_EQ(app->profile->config, device.temp / "other");
  EXPECT_EQ(app->profile->data, device.temp / "other-data");
}

}  // namespace
}  // namespace tovarn::notes_app
