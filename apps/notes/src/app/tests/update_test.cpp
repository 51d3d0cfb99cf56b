// The update loop on the real window state: the provisional view in the headless loop, a real
// notes.db with a second connection standing for the sync worker and the hub, and the test's own
// ends of the hub link's and the sync worker's channels.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/notes_app/hooks.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/update.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/vault/state_files.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

// The generation and the fill byte are set apart from each other, so a test can make two keys of
// one generation whose bytes differ, which is what a set unfit for a keyring needs.
proto::SharedKey shared_key(std::uint32_t generation, std::uint8_t fill) {
  proto::SharedKey key;
  key.generation = generation;
  for (auto& b : key.key.mut()) b = fill;
  return key;
}

// The successful form of the event, with the server's state inside it. The failed form carries an
// error text in the same place and is built by hand where a test needs it.
WorkerEvent connected(std::vector<proto::SharedKey> keys) {
  ServerState state;
  state.shared_keys = std::move(keys);
  state.user = "alice";
  state.users = {"alice", "bob"};
  return WorkerEvent::Connected{std::move(state)};
}

// The two typings are 600 ms apart so that a delay counted from the first key and one counted from
// the last key give different results at the checks below.
TEST(NotesUpdate, TypedTextIsStoredOnceASecondAfterTheLastKey) {
  Window win;
  win.unlock();
  win.w().press("Ctrl+N");
  win.loop->settle();
  ASSERT_EQ(win.app->open.state, OpenNote::State::New);
  EXPECT_EQ(win.w().focused().id(), win.editor().id());

  win.w().type(win.editor(), "Hello");
  win.loop->settle();
  win.loop->advance(600ms);
  win.w().type(win.editor(), " world");
  win.loop->settle();
  // The clock now stands 1.5 s after the first typing but only 0.9 s after the second. A save
  // timed from the first key would have left a row by now.
  win.loop->advance(900ms);
  EXPECT_TRUE(win.rows().empty()) << "typing never writes at once";

  // This makes 1.1 s since the last key, just past the one-second delay, so both typings must land
  // together in a single row.
  win.loop->advance(200ms);
  const auto rows = win.rows();
  ASSERT_EQ(rows.size(), 1u);
  // Stops the test on an empty body, because the next line reads its first byte.
  ASSERT_FALSE(rows[0].body.empty());
  EXPECT_EQ(rows[0].body[0], 0x80);
  auto opened =
      must(notes::note::open_item(false, rows[0].body,
                                  notes::seal_keys::Private{*win.app->vault_keyring}, rows[0].id),
           "open");
  EXPECT_EQ(std::get<Note>(opened.item).text.view(), "Hello world");
  EXPECT_FALSE(win.app->save_due);
  // With save_due cleared, more time must not bring another insert of the same note.
  win.loop->advance(5s);
  EXPECT_EQ(win.rows().size(), 1u);
}

TEST(NotesUpdate, AnotherConnectionsNoteIsListedWithinThreeSecondsWithoutASyncRound) {
  Window win;
  win.unlock();
  // Lets the work that follows unlocking run first. The call after it discards the worker commands
  // gathered so far, so the zero expected at the end counts only what the poll does.
  win.loop->advance(3s);
  (void)win.worker_commands();

  win.put("# From the hub\nbody");
  // The row came in through the other connection, which does not signal the loop. Settling without
  // moving the clock must therefore leave the list as it was.
  win.loop->settle();
  EXPECT_TRUE(win.app->loaded_notes.empty()) << "nothing wakes the loop before its timer";
  win.loop->advance(3s);
  ASSERT_EQ(win.app->loaded_notes.size(), 1u);
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("From the hub"));
  EXPECT_EQ(win.w().find("count-item").descendant(ui::Kind::Text).text(), "1 note");
  EXPECT_EQ(win.worker_commands(), 0u) << "the poll asks for no sync round";
}

// Storing a note needs the vault keyring to seal it, and this event takes the keyring away. The
// pending edit must be written before the keyring is dropped, or the typed text would be lost.
TEST(NotesUpdate, AnUnpairedHubStoresThePendingEditBeforeTheScreenShows) {
  Window win;
  win.unlock();
  win.w().press("Ctrl+N");
  win.loop->settle();
  win.w().type(win.editor(), "Kept");
  win.loop->settle();
  // Both conditions matter: the edit is due but not yet written, so a row found after the event
  // can only come from handling the event.
  ASSERT_TRUE(win.app->save_due);
  ASSERT_TRUE(win.rows().empty());

  win.send(HubEvent::NotConnected{});
  // The test has not moved the clock since the typing, so the one-second timer does not account
  // for this row.
  ASSERT_EQ(win.rows().size(), 1u);
  EXPECT_EQ(win.rows()[0].body[0], 0x80);
  EXPECT_EQ(win.app->hub_state, HubState{HubState::NotConnected{}});
  EXPECT_FALSE(win.app->vault_keyring);
  EXPECT_EQ(win.app->open.state, OpenNote::State::None);
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("tovarn notes is not connected"));
  EXPECT_EQ(win.w().find("count-item").descendant(ui::Kind::Text).text(), "Locked");
}

TEST(NotesUpdate, HubScreensFollowTheHubsState) {
  // The `profiles` field is how many servers the app knows, since the locked screen is worded
  // differently for one server and for several.
  struct Case {
    HubState state;
    std::size_t profiles;
    HubScreen screen;
  };
  const std::string held =
      "Your notes are encrypted with your vault's keys, which tovarn hub holds.";
  // Unlocked shares the connecting screen. A NotRunning reason equal to the title is not repeated,
  // while another one, such as "tovarn hub hung up", is added in brackets with a full stop. Locked
  // says "Your vault" with one profile and names the server with two.
  const std::vector<Case> cases = {
      {HubState::Connecting{}, 1, {"Connecting to tovarn hub", held}},
      {HubState::Unlocked{}, 1, {"Connecting to tovarn hub", held}},
      {HubState::NotRunning{"tovarn hub is not running"},
       1,
       {"tovarn hub is not running", held + " Start it and unlock your vault.",
        std::pair{std::string("Start tovarn hub"), HubAction::StartHub}}},
      {HubState::NotRunning{"tovarn hub hung up"},
       1,
       {"tovarn hub is not running",
        held + " Start it and unlock your vault. (tovarn hub hung up.)",
        std::pair{std::string("Start tovarn hub"), HubAction::StartHub}}},
      {HubState::NotConnected{},
       1,
       {"tovarn notes is not connected",
        "tovarn hub gives tovarn notes your vault's keys while it is connected. Connect it on "
        "tovarn hub's This device page.",
        std::pair{std::string("Open tovarn hub"), HubAction::ShowDevicePage}}},
      {HubState::Locked{},
       1,
       {"Your vault is locked", "Your notes open as soon as you unlock it in tovarn hub.",
        std::pair{std::string("Open tovarn hub"), HubAction::ShowHome}}},
      {HubState::Locked{},
       2,
       {"Server is locked", "Its notes open as soon as you unlock Server's vault in tovarn hub.",
        std::pair{std::string("Open tovarn hub"), HubAction::ShowHome}}},
  };
  Window win;
  for (const Case& c : cases) {
    // Cuts back to the fixture's own profile, so that a second one added for an earlier case does
    // not change the wording of the next. The first profile stays the chosen one, which is why the
    // two-server case names "Server" and not "Work".
    win.app->profiles.resize(1);
    if (c.profiles == 2) win.app->profiles.push_back({"t", "Work", {}, {}});
    // The state is set directly and hub_screen is called without running the loop, so this covers
    // the choice of texts and actions alone.
    win.app->hub_state = c.state;
    EXPECT_EQ(hub_screen(*win.app), c.screen) << c.screen.title << " / " << c.screen.text;
  }
}

TEST(NotesUpdate, HubScreenButtonsAskTheHubOrTellThatItsLinkStopped) {
  Window win;
  win.send(HubEvent::Vaults{});  // no vault for "s": Locked
  ASSERT_EQ(win.app->hub_state, HubState{HubState::Locked{}});
  win.w().click(win.w().find_text("Open tovarn hub"));
  win.loop->settle();
  auto asked = win.hub_asked->try_recv();
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, HubCommand::ShowHome);

  // The button has the same label as on the locked screen but must send another command:
  // ShowDevice here, ShowHome before.
  win.send(HubEvent::NotConnected{});
  win.w().click(win.w().find_text("Open tovarn hub"));
  win.loop->settle();
  asked = win.hub_asked->try_recv();
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, HubCommand::ShowDevice);

  // With the receiving end gone the next command cannot be delivered, and the click must end in a
  // notice instead of doing nothing visible.
  win.hub_asked.reset();  // the dispatcher ended
  win.w().click(win.w().find_text("Open tovarn hub"));
  win.loop->settle();
  // The whole list is compared, so this also shows that the two delivered commands raised no
  // notice.
  EXPECT_EQ(win.notices(), std::vector<std::string>{
                               "The connection to tovarn hub stopped; restart tovarn notes."});

  win.send(HubEvent::RequestFailed{"tovarn hub answered Locked"});
  EXPECT_EQ(win.notices().back(), "tovarn hub answered Locked");
}

TEST(NotesUpdate, TheServerRowNamesLockedServersAndSwitches) {
  Window win;
  ServerProfile work{"t", "Work", win.temp / "config/servers/t",
                     win.temp / "data/servers/t/notes.db"};
  // The folder has to exist before the switch, because SQLite creates a missing database file but
  // not the folder around it.
  must(client::create_private_dir_all(work.notes_db.parent_path()), "t");
  win.app->profiles.push_back(work);
  std::vector<HubVault> vaults;
  vaults.push_back(lent("s", keyring_of({1})));
  // A vault lent without a keyring is what makes its server count as locked, in the button's label
  // and on the screen after the switch.
  vaults.push_back(lent("t", std::nullopt, "Work"));
  win.send(HubEvent::Vaults{std::move(vaults)});
  EXPECT_EQ(server_button_label(*win.app, 0), "Server");
  EXPECT_EQ(server_button_label(*win.app, 1), "Work (locked)");

  win.w().click(win.w().find_text("Work (locked)"));
  win.loop->settle();
  EXPECT_EQ(win.app->chosen, 1u);
  // The keyring of "s" must not stay in place once "t" is chosen, or notes of one server could be
  // handled with the other's keys.
  EXPECT_FALSE(win.app->vault_keyring);
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("Work is locked"));
}

TEST(NotesUpdate, WorkerEventsTakeTheLastStatusAndReloadAfterAnySyncedRound) {
  Window win;
  win.unlock();
  // All three events arrive as one batch. The Failed in the middle is overtaken by the Syncing
  // after it and leaves no trace in the status.
  win.report({WorkerEvent::Syncing{}, WorkerEvent::Failed{"x"}, WorkerEvent::Syncing{}});
  EXPECT_EQ(win.app->sync_status, SyncStatus{WorkerEvent::Syncing{}});

  win.put("# Pulled");
  // Synced is followed by Failed, so the status ends as a failure although the list must still
  // reload. The two Sent events leave the status alone and become notices; their flag tells
  // whether the text is the recipient or the reason for a failure.
  win.report({WorkerEvent::Syncing{}, WorkerEvent::Synced{}, WorkerEvent::Failed{"y"},
              WorkerEvent::Sent{false, "bob"}, WorkerEvent::Sent{true, "no route"}});
  EXPECT_EQ(win.app->sync_status, SyncStatus{WorkerEvent::Failed{"y"}});
  ASSERT_EQ(win.app->loaded_notes.size(), 1u) << "a Synced anywhere in the batch reloads";
  EXPECT_EQ(win.notices(),
            (std::vector<std::string>{"Sent to bob.", "The note was not sent: no route"}));
  EXPECT_EQ(sync_item(*win.app).text, "Sync failed: y. Retrying every 30 s.");

  // With the notes closed a Synced only recounts what waits to sync.
  win.send(HubEvent::Problem{"tovarn hub is not running"});
  win.put("# Later");
  win.report({WorkerEvent::Synced{}});
  EXPECT_TRUE(win.app->loaded_notes.empty());
  // Both rows put by this test count, "# Pulled" and "# Later": the reported Synced is only an
  // event, and no real round has sent them.
  EXPECT_EQ(win.app->pending_changes, 2u);
  EXPECT_EQ(sync_item(*win.app).text, "2 changes waiting to sync");
}

TEST(NotesUpdate, TheSameSharedKeysAreKeptInSharedKeysOnce) {
  Window win;
  win.unlock();
  // The shared keys are kept beside the server's notes.db, so each server folder has its own file.
  const fs::path file = win.server.notes_db.parent_path() / vault::kSharedKeysFile;
  win.report({connected({shared_key(1, 7)})});
  ASSERT_TRUE(fs::exists(file));
  // Masking with `all` leaves the nine permission bits, which must be read and write for the owner
  // and nothing for others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto kept = must(vault::shared::read_keys_file(file, *win.app->vault_keyring), "read");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->generation(), 1u);
  EXPECT_EQ(win.app->user, "alice");

  // Gone, it stays gone while the server reports the same keys: nothing was written again.
  fs::remove(file);
  // Deleting the file makes a needless write visible: if either of these reports wrote the
  // unchanged keys again, the file would come back.
  win.report({connected({shared_key(1, 7)})});
  win.report({connected({shared_key(1, 7)})});
  EXPECT_FALSE(fs::exists(file));

  // The added generation 2 makes the set differ from the one last kept, so the file must be
  // written again, and the keyring read back reports the newer generation.
  win.report({connected({shared_key(1, 7), shared_key(2, 9)})});
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(
      must(vault::shared::read_keys_file(file, *win.app->vault_keyring), "read")->generation(), 2u);

  // Keys that do not form a keyring leave the old one and say why.
  win.report({connected({shared_key(1, 1), shared_key(1, 2)})});
  // The two keys just reported both claim generation 1 with different bytes. The problem is
  // recorded, and the keyring that reached generation 2 is still held for opening notes.
  ASSERT_TRUE(win.app->shared_problem);
  EXPECT_EQ(win.app->old_shared_keyring->generation(), 2u);
  // A Connected event can carry an error instead of a state, and its text replaces the earlier
  // problem.
  win.report({WorkerEvent::Connected{std::unexpected(std::string("the server did not answer"))}});
  EXPECT_EQ(win.app->shared_problem, "the server did not answer");
}

TEST(NotesUpdate, ExportRequestsOpenTheirFileDialogsAndWaitAsJobs) {
  Window win;
  win.unlock();
  const ItemId id = win.put("# Plans: Q3/Q4\nbody");
  win.loop->advance(3s);
  // Four requests go in, but Print opens no file dialog and leaves no waiting job, so three
  // dialogs and three jobs are expected while the queue still empties.
  win.app->output_queue = {OutputRequest::ExportMarkdown{id}, OutputRequest::ExportPdf{id},
                           OutputRequest::ExportTree{"tovarn notes", std::nullopt},
                           OutputRequest::Print{id}};
  // Filling the queue directly gives the loop no event to react to, so it is woken by hand.
  win.loop->waker().wake();
  win.loop->settle();

  using Dialogs = fakes::FakeFileDialogs;
  const auto& calls = win.desktop.file_dialogs().calls();
  ASSERT_EQ(calls.size(), 3u);
  // std::get throws on another alternative, so reading the options also checks that a save dialog
  // was opened and not a folder dialog.
  const auto& md = std::get<ui::desktop::SaveFileOptions>(calls[0].asked);
  EXPECT_EQ(md.title, "Export the note as Markdown");
  EXPECT_EQ(md.filters, (std::vector<ui::desktop::FileFilter>{{"Markdown", {"md"}}}));
  const auto& pdf = std::get<ui::desktop::SaveFileOptions>(calls[1].asked);
  EXPECT_EQ(pdf.title, "Export the note as PDF");
  EXPECT_EQ(pdf.filters, (std::vector<ui::desktop::FileFilter>{{"PDF", {"pdf"}}}));
  EXPECT_EQ(md.suggested_name.substr(md.suggested_name.size() - 3), ".md");
  // Compares the names without their endings, three characters for ".md" and four for ".pdf". Both
  // exports must suggest the same stem, whatever becomes of the ":" and "/" in the title.
  EXPECT_EQ(pdf.suggested_name.substr(0, pdf.suggested_name.size() - 4),
            md.suggested_name.substr(0, md.suggested_name.size() - 3));
  EXPECT_EQ(std::get<Dialogs::Folder>(calls[2].asked).title,
            "Export “tovarn notes” into this folder");
  EXPECT_TRUE(win.app->output_queue.empty());
  ASSERT_EQ(win.app->output_jobs.size(), 3u);
  // A job pairs the dialog's id with its request, so that the answer to a dialog can be matched to
  // the export it belongs to.
  EXPECT_EQ(win.app->output_jobs[0], (OutputJob{calls[0].id, OutputRequest::ExportMarkdown{id}}));
  EXPECT_EQ(win.app->output_jobs[2].dialog, calls[2].id);
}

TEST(NotesUpdate, ThePrintOrExportMenuRunsTheChosenCommand) {
  Window win;
  win.unlock();
  const ItemId id = win.put("# Menu\nbody");
  win.loop->advance(3s);
  // The click goes to the parent of the title's text, the list row that opens the note.
  win.w().click(win.w().find_text("Menu").parent());
  win.loop->settle();
  ASSERT_EQ(win.app->open.state, OpenNote::State::Stored);

  win.w().click(win.w().find("output-menu"));
  win.loop->settle();
  ASSERT_TRUE(win.app->output_menu.is_open());
  std::vector<std::string> labels;
  for (const ui::MenuEntry& e : win.app->output_menu.entries())
    labels.push_back(e.type == ui::MenuEntry::Type::Separator ? "-" : e.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Print...", "Export as PDF...", "Export as Markdown...", "-",
                                      "Copy link to note", "Send to..."}));

  const auto menus = win.w().all(ui::Kind::Menu);
  ASSERT_EQ(menus.size(), 1u);
  // The entry is chosen by its command's id and not by its label, so this step does not depend on
  // the wording checked above.
  win.w().choose(menus[0], action_id(Cmd::ExportMarkdown));
  win.loop->settle();
  EXPECT_FALSE(win.app->output_menu.is_open());
  ASSERT_EQ(win.app->output_jobs.size(), 1u);
  EXPECT_EQ(win.app->output_jobs[0].request, OutputRequest{OutputRequest::ExportMarkdown{id}});
}

TEST(NotesUpdate, DeleteNoteAsksFirstAndDeletesOnDelete) {
  Window win;
  win.unlock();
  win.put("# Doomed\nbody");
  win.loop->advance(3s);
  win.w().click(win.w().find_text("Doomed").parent());
  win.loop->settle();

  win.w().click(win.w().find("delete-note"));
  win.loop->settle();
  ASSERT_TRUE(win.app->dialogs.delete_note);
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("Delete this note?"));
  // Cancel must close the dialog and leave the row in the store, so the dialog has to be opened
  // afresh for the second half.
  win.w().click(win.w().find_text("Cancel"));
  win.loop->settle();
  EXPECT_FALSE(win.app->dialogs.delete_note);
  EXPECT_EQ(win.rows().size(), 1u);

  win.w().click(win.w().find("delete-note"));
  win.loop->settle();
  win.w().click(win.w().find_text("Delete"));
  win.loop->settle();
  EXPECT_FALSE(win.app->dialogs.delete_note);
  EXPECT_TRUE(win.rows().empty());
  // The deleted note must not stay open in the editor, where further typing would refer to a row
  // that is gone.
  EXPECT_EQ(win.app->open.state, OpenNote::State::None);
}

TEST(NotesUpdate, OneWindowWithItsOptionsComesForwardOnASecondStart) {
  Window win;
  ASSERT_EQ(win.loop->windows().size(), 1u);
  const ui::WindowOptions& o = win.loop->options(win.program->window());
  EXPECT_EQ(o.title, "tovarn notes");
  EXPECT_EQ(o.app_id, "dev.tovarn.Notes");
  EXPECT_EQ(std::pair(o.width, o.height), std::pair(1000, 680));
  ASSERT_TRUE(
      ui::desktop::post(win.loop->waker(), ui::desktop::SecondStart{{}, "/home", "token-1"}));
  win.loop->settle();
  // The token handed over by the second start must reach the window's raise unchanged, and the
  // window count after it shows that no second window was made.
  EXPECT_EQ(win.loop->raises(win.program->window()), std::vector<std::string>{"token-1"});
  EXPECT_EQ(win.loop->windows().size(), 1u);
}

TEST(NotesUpdate, StatusBarTexts) {
  Window win;
  // Before any worker event the status already reads as syncing, and with no vault keyring the
  // count gives way to "Locked".
  EXPECT_EQ(sync_item(*win.app), (SyncItem{"Syncing...", ui::Role::Muted}));
  EXPECT_EQ(count_item(*win.app), "Locked");
  win.unlock();
  struct Case {
    SyncStatus status;
    std::uint64_t waiting;
    SyncItem item;
  };
  // The waiting count changes the text only under Synced: 0 gives "All notes synced", 1 the
  // singular and 12 the plural. Syncing with 3 waiting does not mention them.
  const std::vector<Case> cases = {
      {WorkerEvent::NotSetUp{},
       0,
       {"Not syncing: set up the server in tovarn hub", ui::Role::Warning}},
      {WorkerEvent::Syncing{}, 3, {"Syncing...", ui::Role::Muted}},
      {WorkerEvent::Synced{}, 0, {"All notes synced", ui::Role::Success}},
      {WorkerEvent::Synced{}, 1, {"1 change waiting to sync", ui::Role::Muted}},
      {WorkerEvent::Synced{}, 12, {"12 changes waiting to sync", ui::Role::Muted}},
      {WorkerEvent::Failed{"refused"},
       0,
       {"Sync failed: refused. Retrying every 30 s.", ui::Role::Error}},
  };
  for (const Case& c : cases) {
    win.app->sync_status = c.status;
    win.app->pending_changes = c.waiting;
    EXPECT_EQ(sync_item(*win.app), c.item) << c.item.text;
  }
  // Zero takes the plural, and an unlocked but empty store shows a count instead of "Locked".
  EXPECT_EQ(count_item(*win.app), "0 notes");
}

}  // namespace
}  // namespace tovarn::notes_app::testing
