// The hub's vault list applied to the server profiles and the shown server's keys, shared.keys
// read with the vault keyring, and switching to another server's notes and worker.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "state_fixture.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::notes_app {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The tests call apply_vault_keys and switch_server directly on an app built over a temporary
// device, with no window. The hub's list is kept in the app and matched to the server profiles by
// name; from it come the labels, the hub state and the keyrings, and the shown server's notes are
// read with those keys. switch_server uses the same kept list, so a test applies one before it
// switches when keys matter. Stores opened through Device are separate connections to the same
// database, used to prepare notes and to see what the app wrote.
std::vector<std::string> names(const NotesApp& app) {
  std::vector<std::string> out;
  for (const ServerProfile& p : app.profiles) out.push_back(p.name);
  return out;
}

// The list has to be in the app before the call, since apply_vault_keys reads it from there. It
// replaces the earlier list whole, so a server left out is one the hub no longer names.
void apply(NotesApp& app, Device& device, std::vector<HubVault> vaults) {
  app.hub_vaults = std::move(vaults);
  apply_vault_keys(app, device.ctx());
}

TEST(VaultKeys, TheShownServersKeysOpenItsNotes) {
  Device device;
  const ServerProfile a = device.server("a");
  {
    // The inner block closes this connection before the app opens the same store.
    auto store = Device::store(a);
    insert_plain(store, "# Stored plain");
  }
  auto app = device.app({a});
  ASSERT_TRUE(app);
  // The first number of keyring_of is the generation and the second fills the key. Here 1 and 30
  // differ, so a vault keyring and a shared keyring that were swapped would show.
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1), keyring_of(1, 30))});
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
  ASSERT_TRUE(app->vault_keyring);
  EXPECT_EQ(*app->vault_keyring, keyring_of(1, 1));
  ASSERT_TRUE(app->shared_keyring);
  EXPECT_EQ(*app->shared_keyring, keyring_of(1, 30));
  // The old shared keyring comes from a shared.keys file, and this server has none; its absence
  // isn't a problem to report.
  EXPECT_FALSE(app->old_shared_keyring);
  EXPECT_FALSE(app->shared_problem);
  ASSERT_EQ(app->loaded_notes.size(), 1U);
  ASSERT_TRUE(app->loaded_notes[0].content);
  EXPECT_EQ(app->loaded_notes[0].content->text.view(), "# Stored plain");
  // The plain note was sealed right after: no worker, so the sync request says it stopped.
  ASSERT_TRUE(app->sync_status);
  EXPECT_EQ(*app->sync_status, SyncStatus{WorkerEvent::Failed{"the sync worker stopped"}});
  // The profile takes its label from the hub's vault, not from the folder's name.
  EXPECT_EQ(app->profiles[0].label, "Home");
  // The hub's keyrings are copies: the list keeps its own.
  ASSERT_TRUE(app->hub_vaults[0].keyring);
}

TEST(VaultKeys, TheSameListTwiceReadsNothingAgain) {
  Device device;
  const ServerProfile a = device.server("a");
  auto app = device.app({a});
  ASSERT_TRUE(app);
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1))});
  ASSERT_TRUE(app->loaded_notes.empty());
  // Another connection writes a note; a read would list it.
  auto other = Device::store(a);
  const auto id = *proto::ItemId::random();
  // Sealed under generation 1, so both the present keyring and the later one of generation 2 can
  // open it.
  auto sealed = notes::note::seal_note(note_of("# From the hub"), keyring_of(1, 1), id);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(other.insert("notes", id, *sealed));

  // This list is built anew but equal in value, so the keys count as unchanged and the store isn't
  // read. The inserted note stays unlisted although it is there.
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1))});
  EXPECT_TRUE(app->loaded_notes.empty());
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});

  // A new generation of the vault keyring reads them again, and seals what is under the older.
  apply(*app, device, {vault_of("a", "Home", keyring_of(2, 1))});
  ASSERT_EQ(app->loaded_notes.size(), 1U);
  // The value is the generation a note is sealed under. The note came in with 1, the keyring is
  // now at 2, and it has been sealed again in the same call.
  EXPECT_EQ(app->loaded_notes[0].sealed, std::optional<std::uint32_t>(2));
  // So does a shared keyring that came or went.
  app->loaded_notes.clear();
  // The vault keyring is the same as before and only the shared one is new. The list was emptied
  // by hand, so a note in it proves another read.
  apply(*app, device, {vault_of("a", "Home", keyring_of(2, 1), keyring_of(1, 30))});
  EXPECT_EQ(app->loaded_notes.size(), 1U);
}

TEST(VaultKeys, ALockedOrUnnamedServerClosesTheNotes) {
  Device device;
  const ServerProfile a = device.server("a");
  const ServerProfile b = device.server("b");
  auto app = device.app({a, b});
  ASSERT_TRUE(app);
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1)), vault_of("b", "Work")});
  ASSERT_TRUE(app->vault_keyring);
  // An unsaved edit is set up by hand: a new note with text whose save is due now.
  app->open.state = OpenNote::State::New;
  app->open.text = base::SecretString("# typed before the lock");
  app->save_due = device.ctx().now();

  // The vault is locked in the hub: the edit is stored, the keys go.
  apply(*app, device, {vault_of("a", "Home"), vault_of("b", "Work")});
  EXPECT_EQ(app->hub_state, HubState{HubState::Locked{}});
  EXPECT_FALSE(app->vault_keyring);
  EXPECT_EQ(app->open.state, OpenNote::State::None);
  // Storing the edit needs the vault keyring, so it has to happen before the keys are dropped. A
  // failed count gives 0 and fails the check too.
  EXPECT_EQ(Device::store(a).count_dirty("notes").value_or(0), 1U);

  // An empty list names no server: none is dropped and the shown one is locked.
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1)), vault_of("b", "Work")});
  // The server is unlocked once more, so the locked state below can only come from the empty list.
  ASSERT_TRUE(app->vault_keyring);
  // Empty is a special case: a list that names some servers drops the profiles it leaves out,
  // while this one keeps both and only locks.
  apply(*app, device, {});
  EXPECT_EQ(names(*app), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(app->hub_state, HubState{HubState::Locked{}});
  EXPECT_FALSE(app->vault_keyring);
}

TEST(VaultKeys, AFolderJoinedLaterGetsAProfileWithTheHubsName) {
  Device device;
  const ServerProfile a = device.server("a");
  auto app = device.app({a});
  ASSERT_TRUE(app);
  // The folder is made after the app has taken its profiles, so the app has to find it on the
  // device when the hub names it.
  auto joined = device.profile.new_server();
  ASSERT_TRUE(joined);

  ::testing::internal::CaptureStderr();
  apply(*app, device,
        {vault_of("a", "Home", keyring_of(1, 1)), vault_of("nowhere", "Gone"),
         vault_of(joined->name, "Work")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-notes: tovarn hub names a server this device has no folder for: nowhere\n");
  // Of the two names without a profile only the joined one has a folder, so one profile is added;
  // "nowhere" is just written to stderr.
  ASSERT_EQ(app->profiles.size(), 2U);
  const ServerProfile& added = app->profiles[1];
  EXPECT_EQ(added.name, joined->name);
  EXPECT_EQ(added.label, "Work");
  // The paths come from the folder found on the device; the hub gives only the name and the label.
  EXPECT_EQ(added.profile_dir, joined->config);
  EXPECT_EQ(added.notes_db, joined->data / "notes.db");
  // Nothing of it is opened or made.
  EXPECT_FALSE(fs::exists(added.notes_db));
  // The shown server stays, with its keys.
  EXPECT_EQ(app->chosen, 0U);
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
  // The missing folder raises no notice in the window, only the line on stderr.
  EXPECT_TRUE(app->notices.empty());

  // Told again, the folder is not added twice and the missing one is told again.
  ::testing::internal::CaptureStderr();
  apply(*app, device,
        {vault_of("a", "Home", keyring_of(1, 1)), vault_of("nowhere", "Gone"),
         vault_of(joined->name, "Work")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-notes: tovarn hub names a server this device has no folder for: nowhere\n");
  EXPECT_EQ(app->profiles.size(), 2U);
}

TEST(VaultKeys, ServersThatCannotBeListedAreToldAndTheRestGoesOn) {
  Device device;
  const ServerProfile a = device.server("a");
  auto app = device.app({a});
  ASSERT_TRUE(app);
  // The old flat layout refuses the listing.
  {
    std::FILE* f = std::fopen((device.temp / "config/device.key").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ::testing::internal::CaptureStderr();
  // "later" has no profile, so the app must look for its folder, and that listing is what fails.
  // "a" is already known and doesn't depend on it.
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1)), vault_of("later", "Work")});
  const std::string said = ::testing::internal::GetCapturedStderr();
  // A search from the back that may start only at 0 is a test for a prefix. The reason after it
  // comes from the failed listing and isn't fixed here.
  EXPECT_EQ(said.rfind("tovarn-notes: could not look for this device's servers: ", 0), 0U) << said;
  ASSERT_EQ(app->notices.items().size(), 1U);
  EXPECT_EQ(app->notices.items()[0].text.rfind("Could not look for this device's servers: ", 0),
            0U);
  // Nothing is added for "later", yet the known server still gets its label and its keys.
  EXPECT_EQ(app->profiles.size(), 1U);
  EXPECT_EQ(app->profiles[0].label, "Home");
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
}

TEST(VaultKeys, WhenTheShownServerIsNoLongerNamedTheFirstNamedOneIsShown) {
  Device device;
  const ServerProfile a = device.server("a");
  const ServerProfile b = device.server("b");
  const ServerProfile c = device.server("c");
  const ServerProfile d = device.server("d");
  auto app = device.app({a, b, c, d});
  ASSERT_TRUE(app);
  apply(*app, device,
        {vault_of("a", "", keyring_of(1, 1)), vault_of("b", ""), vault_of("c", ""),
         vault_of("d", "")});
  ASSERT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
  ASSERT_EQ(app->profiles.size(), 4U);
  app->search = "#work";

  // The new list leaves out a and b, and names d before c, so that the hub's order differs from
  // the order of the profiles.
  apply(*app, device,
        {vault_of("d", "Fourth"), vault_of("c", "Third", keyring_of(1, 3), keyring_of(1, 33))});
  // The profiles keep their own order, so c moves from index 2 to 0 and is shown, although the hub
  // names d first. Keeping the old index or following the hub's order would give another result.
  EXPECT_EQ(names(*app), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(app->server().name, "c");
  EXPECT_EQ(app->chosen, 0U);
  EXPECT_EQ(app->profiles[0].label, "Third");
  EXPECT_EQ(app->profiles[1].label, "Fourth");
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
  ASSERT_TRUE(app->vault_keyring);
  EXPECT_EQ(*app->vault_keyring, keyring_of(1, 3));
  EXPECT_EQ(*app->shared_keyring, keyring_of(1, 33));
  // The search belonged to the server that went, so it doesn't carry over to c.
  EXPECT_TRUE(app->search.empty());
}

TEST(VaultKeys, SharedKeysFileOpensOnlyUnderItsVaultKeyring) {
  Device device;
  const ServerProfile a = device.server("a");
  const fs::path keys_file = a.notes_db.parent_path() / "shared.keys";
  // The file is written under a vault keyring filled with 1 and holds a shared keyring of
  // generation 2 filled with 40, which is the one to be found again.
  ASSERT_TRUE(vault::shared::write_keys_file(keys_file, keyring_of(1, 1), keyring_of(2, 40)));

  struct Case {
    std::string what;
    std::uint8_t vault_fill;
    bool file;
    bool opens;
  };
  // The cases share one file, and the last one removes it, so it has to stay last.
  for (const Case& c :
       {Case{"same vault keyring", 1, true, true}, Case{"another vault keyring", 9, true, false},
        Case{"no file", 1, false, false}}) {
    SCOPED_TRACE(c.what);
    if (!c.file) fs::remove(keys_file);
    // Each case gets a fresh app, so no keyring or problem is left over from the case before.
    auto app = device.app({a});
    ASSERT_TRUE(app);
    ::testing::internal::CaptureStderr();
    apply(*app, device, {vault_of("a", "Home", keyring_of(1, c.vault_fill))});
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The server's own notes are unlocked in each case; a shared.keys that doesn't open takes away
    // only the shared part.
    EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
    if (c.opens) {
      ASSERT_TRUE(app->old_shared_keyring);
      EXPECT_EQ(*app->old_shared_keyring, keyring_of(2, 40));
    } else {
      EXPECT_FALSE(app->old_shared_keyring);
    }
    // A problem needs a file that is there and doesn't open. Fill 9 gives one, while a missing
    // file gives none.
    const bool problem = c.file && !c.opens;
    EXPECT_EQ(app->shared_problem.has_value(), problem);
    if (problem) {
      // The same text goes to stderr and is kept in the app, and it names the file so the user can
      // tell which one failed.
      EXPECT_EQ(said, "tovarn-notes: the shared notes do not open: " + *app->shared_problem + "\n");
      EXPECT_NE(app->shared_problem->find("shared.keys"), std::string::npos);
    } else {
      EXPECT_EQ(said.find("shared notes"), std::string::npos) << said;
    }
  }
}

TEST(SwitchServer, AStoreThatDoesNotOpenLeavesTheWindowWhereItWas) {
  Device device;
  const ServerProfile a = device.server("a");
  ServerProfile b = device.server("b");
  fs::create_directory(b.notes_db);  // a folder where its notes.db would be
  {
    auto store = Device::store(a);
    insert_plain(store, "# On a");
  }
  auto app = device.app({a, b});
  ASSERT_TRUE(app);
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1)), vault_of("b", "Work")});
  ASSERT_EQ(app->loaded_notes.size(), 1U);
  // Emptied so that the single notice counted below is the one from the switch.
  app->notices.clear();

  ::testing::internal::CaptureStderr();
  switch_server(*app, device.ctx(), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("tovarn-notes: Could not open that server's notes: ", 0), 0U) << said;
  ASSERT_EQ(app->notices.items().size(), 1U);
  EXPECT_EQ(app->notices.items()[0].kind, ui::NoticeKind::Error);
  EXPECT_EQ(app->notices.items()[0].text.rfind("Could not open that server's notes: ", 0), 0U);
  // Everything of a's is still in place: index, keys and notes. A switch must therefore not give
  // up the old server before the new store has opened.
  EXPECT_EQ(app->chosen, 0U);
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
  EXPECT_TRUE(app->vault_keyring);
  EXPECT_EQ(app->loaded_notes.size(), 1U);
}

TEST(SwitchServer, AProfileFolderThatCannotBeMadeLeavesTheWindowWhereItWas) {
  Device device;
  const ServerProfile a = device.server("a");
  ServerProfile b = device.server("b");
  // The profile folder is replaced by a plain file of the same name, so a folder can't be made at
  // that path.
  fs::remove(b.profile_dir);
  {
    std::FILE* f = std::fopen(b.profile_dir.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto app = device.app({a, b});
  ASSERT_TRUE(app);
  apply(*app, device, {vault_of("a", "Home", keyring_of(1, 1)), vault_of("b", "Work")});
  ::testing::internal::CaptureStderr();
  switch_server(*app, device.ctx(), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("tovarn-notes: could not open that server's profile: ", 0), 0U) << said;
  ASSERT_FALSE(app->notices.empty());
  // Earlier notices weren't cleared in this test, so only the last one is looked at.
  EXPECT_EQ(app->notices.items().back().text.rfind("Could not open that server's profile: ", 0),
            0U);
  EXPECT_EQ(app->chosen, 0U);
  EXPECT_TRUE(app->vault_keyring);
}

TEST(SwitchServer, ForgetsTheOldServerAndTakesTheNewOnesKeys) {
  Device device;
  const ServerProfile a = device.server("a");
  const ServerProfile b = device.server("b");
  {
    auto store = Device::store(b);
    insert_plain(store, "# On b");
  }
  auto app = device.app({a, b});
  ASSERT_TRUE(app);
  apply(*app, device,
        {vault_of("a", "Home", keyring_of(1, 1)), vault_of("b", "Work", keyring_of(1, 2))});
  // Each of these belongs to server a and gets a value that differs from its fresh state, so one
  // that survived the switch would be seen.
  app->user = "alice";
  app->users = {"alice", "bob"};
  app->shared_problem = "from a";
  app->sync_status = WorkerEvent::Syncing{};
  app->place = SidebarPlace::Unfiled{};
  app->search = "plans";
  app->open.state = OpenNote::State::New;
  app->open.text = base::SecretString("# typed on a");
  app->save_due = device.ctx().now();

  // Out of range and the shown one change nothing.
  switch_server(*app, device.ctx(), 2);
  // The two profiles have indexes 0 and 1, so 2 is past the end, and 0 is shown already. Neither
  // call may reset anything, which the kept search shows.
  switch_server(*app, device.ctx(), 0);
  EXPECT_EQ(app->search, "plans");

  switch_server(*app, device.ctx(), 1);
  EXPECT_EQ(app->chosen, 1U);
  EXPECT_EQ(Device::store(a).count_dirty("notes").value_or(0), 1U);  // the edit, stored on a
  EXPECT_FALSE(app->user);
  EXPECT_TRUE(app->users.empty());
  EXPECT_FALSE(app->shared_problem);
  // The sidebar goes back to all notes, since a place chosen on a may mean nothing on b.
  EXPECT_EQ(app->place, SidebarPlace{SidebarPlace::AllNotes{}});
  EXPECT_TRUE(app->search.empty());
  EXPECT_EQ(app->open.state, OpenNote::State::None);
  // No loop runs yet: no worker is started.
  EXPECT_FALSE(app->worker_commands);
  EXPECT_FALSE(app->worker_events);
  // b's keys, b's notes.
  EXPECT_EQ(app->hub_state, HubState{HubState::Unlocked{}});
  // The keys come from the list applied at the start; the switch needs no new word from the hub.
  EXPECT_EQ(*app->vault_keyring, keyring_of(1, 2));
  ASSERT_EQ(app->loaded_notes.size(), 1U);
  EXPECT_EQ(app->loaded_notes[0].content->text.view(), "# On b");

  // Back to a, which the hub now holds locked.
  app->hub_vaults[0].keyring.reset();
  switch_server(*app, device.ctx(), 0);
  EXPECT_EQ(app->chosen, 0U);
  EXPECT_EQ(app->hub_state, HubState{HubState::Locked{}});
  EXPECT_FALSE(app->vault_keyring);
  // b's notes must go too, though a has no keys to load others in their place.
  EXPECT_TRUE(app->loaded_notes.empty());
}

TEST(SwitchServer, WithTheLoopRunningANewWorkerSyncsTheNewServer) {
  testing::TestServer server({.invites = {"alice"}});
  Device device;
  const ServerProfile a = device.server("a");
  const ServerProfile b = device.server("b");
  auto code = proto::Invite::parse(server.info()["invites"][0]["code"].get<std::string>());
  ASSERT_TRUE(code);
  // Only b joins the server, so a worker started for a would have nothing to sync with.
  ASSERT_TRUE(device.profile.server("b").join(*code, "laptop"));

  auto app = device.app({a, b});
  ASSERT_TRUE(app);
  // With a waker set, the switch takes the loop to be running and starts a worker; the test before
  // this one leaves it unset and gets none.
  app->waker = [] { return true; };
  // The old worker's ends, which the switch lets go.
  auto [old_commands, old_commands_rx] = base::channel<WorkerCommand>();
  auto [old_events_tx, old_events] = base::channel<WorkerEvent>();
  // The app gets one end of each channel and the test keeps the others, which show whether the app
  // has let its ends go.
  app->worker_commands.emplace(std::move(old_commands));
  app->worker_events.emplace(std::move(old_events));

  switch_server(*app, device.ctx(), 1);
  // The old worker would find its command channel gone.
  EXPECT_FALSE(old_commands_rx.try_recv());
  // Sending fails once the receiving end is gone, so the app no longer holds the old worker's
  // events.
  EXPECT_FALSE(old_events_tx.send(WorkerEvent::Syncing{}));
  ASSERT_TRUE(app->worker_commands);
  ASSERT_TRUE(app->worker_events);
  ASSERT_TRUE(app->worker_commands->send(WorkerCommand::SyncNow{}));
  bool synced = false;
  // At most 200 turns of 100 ms, so about 20 s, and it stops at the first Synced. A turn without
  // an event is only a timeout and isn't counted as an error.
  for (int turn = 0; turn < 200 && !synced; ++turn) {
    auto event = app->worker_events->recv_for(100ms);
    if (event && event->is<WorkerEvent::Synced>()) synced = true;
    if (event) {
      EXPECT_FALSE(event->is<WorkerEvent::Failed>());
      EXPECT_FALSE(event->is<WorkerEvent::NotSetUp>());
    }
  }
  EXPECT_TRUE(synced);
  std::size_t hellos = 0;
  // The comparison adds 1 for each Hello in the server's log. At least one is asked for rather
  // than exactly one, since a further connection would add its own.
  for (const auto& e : server.log()) hellos += e["kind"] == "Hello";
  EXPECT_GE(hellos, 1U);
}

}  // namespace
}  // namespace tovarn::notes_app
