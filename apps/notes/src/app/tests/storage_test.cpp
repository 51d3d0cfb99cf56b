// Loading and saving notes on a real notes.db, with a second connection for the other writers
// (the hub, the sync worker) and the sqlite3 program and Python as independent readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;

// Runs loading, re-sealing, saving, refreshing, updating and inserting of notes against a real
// database file. Each test makes a Notes fixture: its app is what the functions act on, its other
// connection plays a second writer, and raw SQL makes rows and failures that need a way round the
// store. A test prepares rows or an open note, calls one operation, then compares the lists, the
// notices, the open note and the stored rows. The app's lists are a snapshot, so a test that
// changes rows from outside loads again before it relies on them.
std::string hex(std::span<const std::uint8_t> bytes) {
  return base::to_hex(bytes);
}

// Writes the named columns past the store, leaving the sealed body and the row's version as they
// were. The assignment is pasted in as SQL, so text values need their own quotes.
void set_row(const fs::path& db, const ItemId& id, const std::string& assignment) {
  sqlite3_cli(db, "UPDATE items SET " + assignment + " WHERE id = X'" + hex(id.bytes) + "';");
}

// GoogleTest allows one stderr capture at a time, so calls to this must not be nested.
std::string stderr_of(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

// The "folder " prefix keeps a folder apart from a note with the same text in the compared lists.
std::string text_of(const NoteItem& item) {
  if (auto note = std::get_if<Note>(&item)) return std::string(note->text.view());
  return "folder " + std::string(std::get<Folder>(item).name.view());
}

std::vector<std::string> texts(const std::vector<NoteItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(text_of(item));
  return out;
}

TEST(LoadNotes, ListsBothNamespacesNewestFirstWithTheirRows) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId old = n.put(note_of("old", 0, 1000));
  const ItemId newer = n.put(note_of("newer", 0, 3000));
  const ItemId untimed = n.put(note_of("untimed"));
  const ItemId tie_shared = n.put(note_of("tie shared", 0, 2000), true);
  const ItemId tie_private = n.put(note_of("tie private", 0, 2000));
  const ItemId folder = n.put(folder_of("Folder", 5));
  const ItemId damaged = new_id();
  // The record begins with 0x80, as sealed bodies do, but ends too early: two bytes are read, then
  // four are needed and one is left, which is the error expected below.
  ASSERT_TRUE(n.other.insert(kPrivateNamespace, damaged, std::vector<std::uint8_t>{0x80, 1, 2}));
  // A note without a time of its own, and one that does not open, sort by their rows' times;
  // the shared tie comes after the private one whatever its row says.
  set_row(n.db, untimed, "modified = 4000");
  set_row(n.db, damaged, "modified = 2500, device = 'bob/phone'");
  set_row(n.db, tie_shared, "modified = 9000, dirty = 0");

  ASSERT_TRUE(load_notes(*n.app));
  const std::string bad_text = "note does not open: item " + hex(damaged.bytes) +
                               " is damaged: unexpected end of input: needed 4 bytes, 1 left";
  // The times that decide are 4000 from the row, 3000, 2500 from the row, 2000 twice, and 1000.
  // The shared note's row says 9000, but its own time of 2000 counts, so it stays in the tie.
  EXPECT_EQ(n.listed(), (std::vector<std::string>{"untimed", "newer", bad_text, "tie private",
                                                  "tie shared", "old"}));
  std::vector<ItemId> ids;
  for (const auto& l : n.app->loaded_notes) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<ItemId>{untimed, newer, damaged, tie_private, tie_shared, old}));

  const LoadedNote& bad = n.app->loaded_notes[2];
  EXPECT_EQ(bad.device, "bob/phone");
  EXPECT_EQ(bad.modified, 2500u);
  EXPECT_EQ(bad.version, 1);
  EXPECT_FALSE(bad.shared);
  EXPECT_TRUE(bad.dirty);
  const LoadedNote& shared = n.app->loaded_notes[4];
  // sealed holds the generation of the key that the item was sealed with, here the single
  // generation 1.
  EXPECT_EQ(shared.sealed, 1u);
  EXPECT_TRUE(shared.shared);
  EXPECT_FALSE(shared.dirty);
  EXPECT_EQ(shared.device, "");

  ASSERT_EQ(n.app->loaded_folders.size(), 1u);
  EXPECT_EQ(n.app->loaded_folders[0].id, folder);
  EXPECT_EQ(n.app->loaded_folders[0].folder, folder_of("Folder", 5));
  EXPECT_EQ(n.app->loaded_folders[0].sealed, 1u);
  // Seven rows were inserted and one was set to dirty = 0, which leaves six. The folder and the
  // damaged item count as well.
  EXPECT_EQ(n.app->pending_changes, 6u);
  // Loading also records the data version it read at, so the two agree until something else is
  // written.
  EXPECT_EQ(n.app->last_data_version, n.app->store.data_version().value());
}

TEST(LoadNotes, WithoutTheSharedKeysOnlyThePrivateNotesAndWithoutTheVaultNone) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  n.put(note_of("private", 0, 2));
  n.put(note_of("shared", 0, 1), true);

  n.app->shared_keyring.reset();
  ASSERT_TRUE(load_notes(*n.app));
  EXPECT_EQ(n.listed(), (std::vector<std::string>{"private"}));

  n.app->vault_keyring.reset();
  // Unfiled names no folder, so it must survive a load that leaves the folder list empty.
  n.app->place = SidebarPlace::Unfiled{};
  ASSERT_TRUE(load_notes(*n.app));
  EXPECT_TRUE(n.app->loaded_notes.empty());
  EXPECT_TRUE(n.app->loaded_folders.empty());
  EXPECT_EQ(n.app->pending_changes, 2u);  // still counted for the sync line
  EXPECT_EQ(n.app->place, SidebarPlace::Unfiled{});
}

TEST(LoadNotes, AChosenFolderThatIsGoneGivesTheLibrary) {
  Notes n;
  const ItemId kept = n.put(folder_of("kept"));
  n.app->place = SidebarPlace::InFolder{kept};
  ASSERT_TRUE(load_notes(*n.app));
  EXPECT_EQ(n.app->place, SidebarPlace::InFolder{kept});

  // The delete goes through the other connection, so the app learns of it at the next load, which
  // then finds no folder for the chosen place.
  ASSERT_TRUE(n.other.delete_item(kPrivateNamespace, kept));
  ASSERT_TRUE(load_notes(*n.app));
  EXPECT_EQ(n.app->place, SidebarPlace::AllNotes{});
}

TEST(LoadNotes, AFailedReadKeepsTheListsAndIsReported) {
  Notes n;
  n.put(note_of("kept"));
  ASSERT_TRUE(load_notes(*n.app));
  // A two-byte id makes the whole read fail. A body that does not open is milder: it becomes an
  // entry in the list, as in the first test.
  sqlite3_cli(n.db,
              "INSERT INTO items (namespace, id, rev, deleted, body, modified, dirty, version) "
              "VALUES ('notes', X'0102', 0, 0, X'', 1, 1, 1);");

  // reload_notes deals with the failure itself: it writes to stderr, shows a notice and leaves the
  // earlier list in place, so the user still sees "kept".
  auto err = stderr_of([&] { reload_notes(*n.app, n.ctx()); });
  EXPECT_EQ(err,
            "tovarn-notes: Could not read the notes: local database is corrupt: item id is not 16 "
            "bytes\n");
  EXPECT_EQ(n.notices(),
            (std::vector<std::string>{"error: Could not read the notes: local "
                                      "database is corrupt: item id is not 16 bytes"}));
  EXPECT_EQ(n.listed(), (std::vector<std::string>{"kept"}));
  // Without a worker the sync round it asks for cannot happen, and the sync line says so.
  EXPECT_EQ(n.app->sync_status, SyncStatus{worker_event::Failed{"the sync worker stopped"}});
}

TEST(RequestSync, SendsARoundToTheWorkerWhileItListens) {
  Notes n;
  auto [commands, received] = base::channel<WorkerCommand>();
  n.app->worker_commands = std::move(commands);
  request_sync(*n.app);
  EXPECT_EQ(received.try_recv(), WorkerCommand{WorkerCommand::SyncNow{}});
  // A round that was sent leaves the status alone; reporting on it is left to the worker.
  EXPECT_EQ(n.app->sync_status, std::nullopt);

  { auto gone = std::move(received); }
  // The receiver was moved into the block above and destroyed there, so this send has no listener
  // and the status becomes Failed.
  request_sync(*n.app);
  EXPECT_EQ(n.app->sync_status, SyncStatus{worker_event::Failed{"the sync worker stopped"}});
}

// A plain note as an older program wrote it, put there with the sqlite3 program, is sealed once
// the hub lends the vault's keys, and Python opens what was written with the private-notes label.
TEST(ResealNotes, APlainNoteIsSealedAndTold) {
  // The app starts without vault keys, so the plain row is in the database before anything could
  // seal it.
  Notes n(std::nullopt);
  const ItemId id = new_id();
  const auto record = notes::note::encode_note(note_of("# Plain\nfrom before", 5, 6));
  sqlite3_cli(n.db,
              "INSERT INTO items (namespace, id, rev, deleted, body, modified, dirty, version) "
              "VALUES ('notes', X'" +
                  hex(id.bytes) + "', 0, 0, X'" + hex(record) + "', 7, 1, 1);");

  // Two generations are lent, and the item has to end up under the newer one, generation 2.
  n.app->hub_vaults = {HubVault{"s", "Server", keyring_of({1, 2}), std::nullopt}};
  // This one call has to take over the keyring, load the notes, seal the plain one and load again,
  // as the checks below make no call of their own in between.
  apply_vault_keys(*n.app, n.ctx());
  ASSERT_TRUE(n.app->vault_keyring);
  EXPECT_EQ(n.notices(), (std::vector<std::string>{"success: 1 note is encrypted now."}));
  // The first byte is read from the file by a separate program, so the check does not lean on the
  // code that wrote it.
  EXPECT_EQ(sqlite3_cli(n.db, "SELECT hex(substr(body, 1, 1)) FROM items;"), "80\n");
  // The reader is given the label, the generation and that generation's key. It prints the text
  // quoted, with the line break as a backslash and an n, hence the doubled backslash in the
  // expected string.
  EXPECT_EQ(tovarn::testing::run_program(
                {"/usr/bin/python3", std::string(TOVARN_TEST_DIR) + "/read_notes.py", n.db.string(),
                 "notes", std::string(vault::labels::kPrivateNote), "2", hex(key_of(2).view())})
                .text,
            hex(id.bytes) + " 3 '# Plain\\nfrom before'\n");
  // Reloaded: the list holds the sealed note.
  ASSERT_EQ(n.app->loaded_notes.size(), 1u);
  EXPECT_EQ(n.app->loaded_notes[0].sealed, 2u);
}

TEST(ResealNotes, OlderGenerationsAreSealedAgainWithoutANotice) {
  Notes n;
  // A time of 0 means the item has none of its own; the row times set below have to fill it in.
  const ItemId a = n.put(note_of("a", 0, 0));
  const ItemId f = n.put(folder_of("f", 0));
  n.begin("open");
  ASSERT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
  const ItemId open = n.app->open.id;
  set_row(n.db, a, "modified = 77");
  set_row(n.db, f, "modified = 88");

  // The new keyring holds generation 1 as well, so the old items still open and can be sealed
  // again under generation 2.
  n.app->vault_keyring = keyring_of({1, 2});
  ASSERT_TRUE(load_notes(*n.app));
  reseal_notes(*n.app, n.ctx());
  // These notes were encrypted before, so there is nothing to tell the user; the notice is for
  // plain notes.
  EXPECT_EQ(n.notices(), std::vector<std::string>{});
  // No load follows the re-seal here, so the lists must already have been brought up to date by
  // reseal_notes.
  for (const auto& l : n.app->loaded_notes) EXPECT_EQ(l.sealed, 2u);
  ASSERT_EQ(n.app->loaded_folders.size(), 1u);
  EXPECT_EQ(n.app->loaded_folders[0].sealed, 2u);
  // Times the items lacked come from their rows.
  for (const auto& item : n.stored()) {
    // The open note is stored too, but it has times of its own, so the check picks out "a" by its
    // text.
    if (auto note = std::get_if<Note>(&item); note && note->text == "a") {
      EXPECT_EQ(note->created, 77u);
      EXPECT_EQ(note->modified, 77u);
    } else if (auto folder = std::get_if<Folder>(&item)) {
      EXPECT_EQ(folder->time, 88u);
    }
  }
  // The open note follows its own re-seal, so the next store is no conflict.
  EXPECT_EQ(n.app->open.id, open);
  // Re-sealing raised the row's version. Had the open note kept the old one, this store would take
  // the change for another device's edit and return SeparateNote.
  n.type("open, edited");
  EXPECT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
}

TEST(ResealNotes, SharedItemsMoveFromTheOldKeyringToTheCurrentOne) {
  Notes n;
  // The old keyring reaches generation 2 and the new one has only generation 1, so comparing
  // generation numbers alone would not show that this item is behind.
  n.app->old_shared_keyring = keyring_of({1, 2}, 60);
  const ItemId id = n.put(note_of("shared", 0, 1), true);
  n.app->shared_keyring = keyring_of({1}, 70);
  ASSERT_TRUE(load_notes(*n.app));
  ASSERT_EQ(n.app->loaded_notes.size(), 1u);
  // The value 0 marks the item as sealed with no key of the current keyring, which makes it due
  // for sealing.
  EXPECT_EQ(n.app->loaded_notes[0].sealed, 0u);  // opened with the old one only

  reseal_notes(*n.app, n.ctx());
  EXPECT_EQ(n.notices(), std::vector<std::string>{});
  auto row = n.other.get(kSharedNamespace, id).value();
  ASSERT_TRUE(row);
  // Opening with the current keyring alone proves that the row itself was rewritten, not just the
  // list entry.
  auto opened =
      notes::note::open_sealed(row->body, *n.app->shared_keyring, vault::labels::kSharedNoteV2, id);
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(text_of(opened->item), "shared");
}

TEST(ResealNotes, CountsEveryPlainNoteButNoFolder) {
  Notes n;
  for (const NoteItem& item :
       {NoteItem(note_of("one")), NoteItem(note_of("two")), NoteItem(folder_of("plain folder"))}) {
    // The two kinds have separate encoders, and both write a plain record here.
    const auto record = std::holds_alternative<Note>(item)
                            ? notes::note::encode_note(std::get<Note>(item))
                            : notes::note::encode_folder(std::get<Folder>(item));
    ASSERT_TRUE(n.other.insert(kPrivateNamespace, new_id(), record));
  }
  ASSERT_TRUE(load_notes(*n.app));
  reseal_notes(*n.app, n.ctx());
  // Three items get sealed, but the notice counts the two notes; the query below shows that the
  // folder was sealed as well.
  EXPECT_EQ(n.notices(), (std::vector<std::string>{"success: 2 notes are encrypted now."}));
  EXPECT_EQ(sqlite3_cli(n.db, "SELECT hex(substr(body, 1, 1)) FROM items;"), "80\n80\n80\n");
}

TEST(StoreOpenNote, StoresOnlyWhatIsDueAndNotBlank) {
  struct Case {
    const char* name;
    std::function<void(Notes&)> set_up;
    SaveOutcome outcome;
    std::vector<std::string> stored;
  };
  // begin opens a note and leaves a save due. The first case therefore clears the due time, and
  // the second sets one without opening a note. Text made of blanks, tabs and line breaks counts
  // as blank, unless the note has a tag.
  const std::vector<Case> cases = {
      {"nothing due",
       [](Notes& n) { n.begin("text"), n.app->save_due.reset(); },
       SaveOutcome::Nothing,
       {}},
      {"no open note", [](Notes& n) { n.app->save_due = n.loop.now(); }, SaveOutcome::Nothing, {}},
      {"blank new note", [](Notes& n) { n.begin(" \n\t "); }, SaveOutcome::Nothing, {}},
      {"new note", [](Notes& n) { n.begin("# New"); }, SaveOutcome::Stored, {"# New"}},
      {"new note with a tag only",
       [](Notes& n) {
         n.begin("");
         n.app->open.tags.emplace_back("tag");
       },
       SaveOutcome::Stored,
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fixture, so no row or due time carries over from the one before.
    Notes n;
    c.set_up(n);
    auto outcome = store_open_note(*n.app);
    ASSERT_TRUE(outcome) << base::error_chain(outcome.error());
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(texts(n.stored()), c.stored);
    // The due time is cleared even when nothing was stored; otherwise a blank note would stay due.
    EXPECT_EQ(n.app->save_due, std::nullopt);
  }
}

TEST(StoreOpenNote, AnEditUpdatesTheRowUnderItsVersion) {
  Notes n;
  n.begin("first");
  // Clearing the time makes the first store set it; the last check of this test shows that the
  // second store keeps that same value.
  n.app->open.created = 0;
  ASSERT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
  const ItemId id = n.app->open.id;
  EXPECT_EQ(n.app->open.state, OpenNote::State::Stored);
  EXPECT_EQ(n.app->open.version, 1);
  const auto created = n.app->open.created;
  EXPECT_GT(created, 0u);  // a note without a created time gets one once

  n.type("second");
  ASSERT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
  EXPECT_EQ(n.app->open.id, id);
  // An update names the version it read and raises it by one: the insert gave 1, this edit gives
  // 2, still in a single row with the same id.
  EXPECT_EQ(n.app->open.version, 2);
  auto stored = n.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<Note>(stored[0]).text, "second");
  EXPECT_EQ(std::get<Note>(stored[0]).created, created);
}

TEST(StoreOpenNote, LockedNotesStoreNothing) {
  Notes n;
  n.begin("text", true);  // shared, and no shared keyring held
  auto outcome = store_open_note(*n.app);
  // Locked is an error, not SaveOutcome::Nothing, so the caller can tell text that could not be
  // saved from having nothing to save.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(base::error_chain(outcome.error()), "the notes are locked");
  EXPECT_EQ(n.stored(true), std::vector<NoteItem>{});
}

// Another connection changes the open note's row while the user types: the next store leaves
// that version under the old id and keeps the edit as a new note, titled a conflict copy once,
// also when the first try to insert it fails and the store is tried again a second later.
TEST(SaveOpenNote, AnEditThatLostTheRaceBecomesOneConflictCopy) {
  Notes n;
  n.begin("Title  \nbody");
  ASSERT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
  const ItemId id = n.app->open.id;
  // The row moves to version 2 while the open note still holds version 1, so the next store cannot
  // update it.
  n.edit(id, note_of("Title from the hub"));
  n.type("Title  \nbody, edited");

  // With inserts failing, the save gets as far as noticing the conflict but cannot write the copy.
  fail_inserts(n.db);
  std::string err;
  err = stderr_of([&] { EXPECT_FALSE(save_open_note(*n.app, n.ctx())); });
  EXPECT_EQ(err, "tovarn-notes: Could not save the note: local database error: made to fail\n");
  EXPECT_EQ(n.notices(),
            (std::vector<std::string>{
                "error: Could not save the note: local database error: made to fail"}));
  // The open note keeps its text and id after the failure. Had the title been changed already, the
  // retry would add "(conflict copy)" a second time.
  EXPECT_EQ(n.app->open.text, "Title  \nbody, edited");
  EXPECT_EQ(n.app->open.id, id);
  EXPECT_EQ(n.app->save_due, n.loop.now() + 1s);
  // The loop must be told to wake at the due time, or the retry would wait for some other event.
  EXPECT_EQ(n.loop.next_wake(), n.loop.now() + 1s);

  drop_trigger(n.db, "fail_insert");
  n.loop.advance(1s);
  n.app->notices.clear();
  EXPECT_TRUE(save_open_note(*n.app, n.ctx()));
  EXPECT_NE(n.app->open.id, id);
  // The suffix goes after the title's last visible character, so the two spaces that end the first
  // line stay at its end.
  EXPECT_EQ(n.app->open.text, "Title (conflict copy)  \nbody, edited");
  // The copy is a new row, so its version starts again at 1.
  EXPECT_EQ(n.app->open.version, 1);
  ASSERT_EQ(n.app->notices.items().size(), 1u);
  const ui::Notice& warning = n.app->notices.items()[0];
  EXPECT_EQ(warning.kind, ui::NoticeKind::Warning);
  EXPECT_EQ(warning.text,
            "This note changed on another device while you edited it. Your version is now a "
            "separate note.");
  // The warning stays for 12 seconds from the save that made the copy.
  EXPECT_EQ(warning.expires, n.loop.now() + 12s);

  std::vector<std::string> rows = texts(n.stored());
  // Sorted because the order in which the rows come back does not matter here.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Title (conflict copy)  \nbody, edited",
                                            "Title from the hub"}));
  // Reloaded, and the copy is listed.
  EXPECT_EQ(n.app->loaded_notes.size(), 2u);
}

TEST(SaveOpenNote, AnEditOfANoteDeletedElsewhereBecomesASeparateNote) {
  Notes n;
  n.begin("");
  // The tag lets a note without text be stored, and it must be carried over to the copy.
  n.app->open.tags.emplace_back("kept");
  ASSERT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
  ASSERT_TRUE(n.other.delete_item(kPrivateNamespace, n.app->open.id));
  n.type("typed meanwhile");
  // A missing row ends like a changed one: the edit is kept under a new id, and the deleted note
  // is not brought back.
  EXPECT_EQ(store_open_note(*n.app), SaveOutcome::SeparateNote);
  auto stored = n.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<Note>(stored[0]).text, "typed meanwhile (conflict copy)");
  EXPECT_EQ(std::get<Note>(stored[0]).tags, notes::Tags{base::SecretString("kept")});
}

// The row is in, but its version does not read back: the open note is that row all the same,
// so the retry updates it instead of inserting a second one.
TEST(SaveOpenNote, AFailedReadBackAfterTheInsertLeavesOneRow) {
  Notes n;
  n.begin("fresh");
  // This makes the read after the insert fail, while the insert itself goes through.
  break_read_back(n.db);
  std::string err = stderr_of([&] { EXPECT_FALSE(save_open_note(*n.app, n.ctx())); });
  EXPECT_EQ(err.rfind("tovarn-notes: Could not save the note: local database error: ", 0), 0u)
      << err;
  EXPECT_EQ(n.app->open.state, OpenNote::State::Stored);
  // Version 1 is what a fresh insert gets, so the open note can hold it without having read it
  // back.
  EXPECT_EQ(n.app->open.version, 1);
  drop_trigger(n.db, "break_read");

  n.loop.advance(1s);
  EXPECT_TRUE(save_open_note(*n.app, n.ctx()));
  EXPECT_EQ(texts(n.stored()), (std::vector<std::string>{"fresh"}));
  // The retry updated the row from version 1 to 2; a second insert would have left two rows, the
  // new one at version 1.
  EXPECT_EQ(n.app->open.version, 2);
}

TEST(RefreshOpenNote, FollowsItsRowUnlessAnEditIsPending) {
  Notes n;
  n.begin("mine");
  ASSERT_EQ(store_open_note(*n.app), SaveOutcome::Stored);
  const ItemId id = n.app->open.id;
  // This folder is in no list; the refresh has to take over the id as the note gives it.
  const ItemId folder = new_id();

  // The same version: nothing.
  ASSERT_TRUE(load_notes(*n.app));
  refresh_open_note(*n.app, n.ctx());
  EXPECT_EQ(n.app->open.text, "mine");

  // Another version: its text and fields, the editor's counter unchanged.
  Note theirs = note_of("theirs", 11, 12, {"t"});
  theirs.folder = folder;
  theirs.extra = base::SecretString("second");
  n.edit(id, theirs);
  ASSERT_TRUE(load_notes(*n.app));
  // The count is compared after the refresh: new text from elsewhere must not look like another
  // note being opened.
  const auto count = n.app->open_count;
  n.app->save_due = n.loop.now();  // an edit pending: its store settles the race
  refresh_open_note(*n.app, n.ctx());
  EXPECT_EQ(n.app->open.text, "mine");
  // With no edit pending, the same call now takes over the loaded version.
  n.app->save_due.reset();
  refresh_open_note(*n.app, n.ctx());
  EXPECT_EQ(n.app->open.text, "theirs");
  EXPECT_EQ(n.app->open.tags, notes::Tags{base::SecretString("t")});
  EXPECT_EQ(n.app->open.folder, folder);
  EXPECT_EQ(n.app->open.extra, "second");
  EXPECT_EQ(n.app->open.created, 11u);
  EXPECT_EQ(n.app->open.version, 2);
  EXPECT_EQ(n.app->open_count, count);

  // A version that does not open: only the version follows.
  auto row = n.other.get(kPrivateNamespace, id).value().value();
  // The update has to name the row's current version, 2, to be accepted; the row is then at
  // version 3 with a body that cannot be opened.
  ASSERT_TRUE(
      n.other.update(kPrivateNamespace, id, std::vector<std::uint8_t>{0x80, 9}, row.version));
  ASSERT_TRUE(load_notes(*n.app));
  refresh_open_note(*n.app, n.ctx());
  // There is no text to take over, so the last readable one stays on screen, and no notice is
  // shown.
  EXPECT_EQ(n.app->open.text, "theirs");
  EXPECT_EQ(n.app->open.version, 3);
  EXPECT_EQ(n.notices(), std::vector<std::string>{});

  // Gone: closed, with a notice.
  ASSERT_TRUE(n.other.delete_item(kPrivateNamespace, id));
  ASSERT_TRUE(load_notes(*n.app));
  refresh_open_note(*n.app, n.ctx());
  // The open note is emptied along with its state, so neither text nor tags of the deleted note
  // remain.
  EXPECT_EQ(n.app->open.state, OpenNote::State::None);
  EXPECT_EQ(n.app->open.text, "");
  EXPECT_TRUE(n.app->open.tags.empty());
  EXPECT_EQ(n.notices(),
            (std::vector<std::string>{"plain: The open note was deleted on another device."}));
}

TEST(UpdateItem, NamesTheVersionItReadAndSaysWhatWentWrong) {
  struct Case {
    const char* name;
    std::function<ItemId(Notes&)> set_up;  // the id to update, at version 1
    std::string expected;                  // empty: updated
  };
  // The last argument of update_item is 1 in every case, so a case decides the result by what it
  // does to the row, the lists, the keys or the database.
  const std::vector<Case> cases = {
      {"a listed folder", [](Notes& n) { return n.put(folder_of("f")); }, ""},
      {"a listed shared note",
       [](Notes& n) {
         n.app->shared_keyring = keyring_of({1}, 50);
         // The item's namespace comes from the loaded lists; this note can be updated because the
         // load has listed it as shared.
         return n.put(note_of("s"), true);
       },
       ""},
      {"changed meanwhile",
       [](Notes& n) {
         const ItemId id = n.put(note_of("x"));
         // This edit raises the row to version 2, so the update that names version 1 is refused.
         n.edit(id, note_of("y"));
         return id;
       },
       "It changed on another device meanwhile; try again after the sync."},
      {"in no list and not in notes",
       [](Notes& n) {
         n.app->shared_keyring = keyring_of({1}, 50);
         // No load follows, so the id is in no list and is looked for among the private notes. It
         // is not there, which reads the same as a change elsewhere.
         return n.put(note_of("s"), true);
       },
       "It changed on another device meanwhile; try again after the sync."},
      {"shared, without the shared keys",
       [](Notes& n) {
         n.app->shared_keyring = keyring_of({1}, 50);
         const ItemId id = n.put(note_of("s"), true);
         // The load must come before the keys are dropped: it makes the id known as a shared one,
         // so the missing keys are noticed instead of a missing row.
         EXPECT_TRUE(load_notes(*n.app));
         n.app->shared_keyring.reset();
         return id;
       },
       "The notes are locked."},
      {"the store fails",
       [](Notes& n) {
         const ItemId id = n.put(note_of("x"));
         // The trigger aborts each update of the table, so the error comes from the database and
         // not from the version check.
         sqlite3_cli(n.db,
                     "CREATE TRIGGER fail_update BEFORE UPDATE ON items "
                     "BEGIN SELECT RAISE(ABORT, 'made to fail'); END;");
         return id;
       },
       "Could not save it: local database error: made to fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notes n;
    const ItemId id = c.set_up(n);
    // The start of the case's name decides whether the lists are loaded, so renaming a case can
    // change what it tests.
    if (std::string_view(c.name).starts_with("a listed")) {
      ASSERT_TRUE(load_notes(*n.app));
    }
    auto updated = update_item(*n.app, id, note_of("new text"), 1);
    // Success becomes an empty string, so one comparison covers both results.
    EXPECT_EQ(updated ? std::string() : updated.error(), c.expected);
  }
}

TEST(InsertItem, SealsForItsNamespaceUnderAFreshId) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  auto a = insert_item(*n.app, false, folder_of("private"));
  auto b = insert_item(*n.app, true, note_of("shared"));
  // Both results are checked first, because the lines below read their values.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Each item shows up in its own namespace and not in the other.
  EXPECT_EQ(texts(n.stored(false)), (std::vector<std::string>{"folder private"}));
  EXPECT_EQ(texts(n.stored(true)), (std::vector<std::string>{"shared"}));

  // Without the shared keys an insert must fail rather than write a plain record.
  n.app->shared_keyring.reset();
  auto locked = insert_item(*n.app, true, note_of("x"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(base::error_chain(locked.error()), "the notes are locked");

  // The private keys are still held, so this insert gets past sealing, and the error that comes
  // back is the database's.
  fail_inserts(n.db);
  auto failed = insert_item(*n.app, false, note_of("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::error_chain(failed.error()), "local database error: made to fail");
}

}  // namespace
}  // namespace tovarn::notes_app
