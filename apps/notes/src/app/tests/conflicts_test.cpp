// Sync conflicts turned into conflict copies: two devices of one user on the test server edit
// the same items offline, each syncing through a connection of its own as the sync worker does.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "storage_testing.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;

// Checks how resolve_conflicts turns recorded sync conflicts into conflict copies, notices and
// cleared rows. Four tests make real conflicts: both devices change one item before either syncs,
// then the laptop syncs first, so the phone's change is the one refused. The other two write
// conflict rows straight into the database to reach failures. A sync round only counts and records
// the conflict, so resolve_conflicts has to run after it, on the device that lost.
constexpr const char* kCopiesWarning =
    "warning: A note was changed on two devices. This device's version was saved as a \"conflict "
    "copy\".";

// Sorting makes the comparison independent of the order in which the store returns items. Folders
// get a prefix so that a folder can't pass for a note with the same text.
std::vector<std::string> sorted_texts(Notes& n) {
  std::vector<std::string> out;
  for (const auto& item : n.stored()) {
    if (auto note = std::get_if<Note>(&item)) {
      out.emplace_back(note->text.view());
    } else {
      out.push_back("folder " + std::string(std::get<Folder>(item).name.view()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t conflicts_of(const notes::NotesSyncOutcome& outcome) {
  auto synced = outcome.get_if<notes::NotesSyncOutcome::Synced>();
  EXPECT_TRUE(synced);
  // EXPECT_TRUE doesn't stop the test, so a round that did not end in Synced must not be
  // dereferenced. 99 matches no count expected here, so the caller's comparison fails as well.
  return synced ? synced->report.conflicts : 99;
}

// The laptop and the phone of one user, each with its notes.db and the notes program over it.
struct TwoDevices {
  // Two invites for the same name let both devices join as one user, each using its own index. The
  // server is declared first and so destroyed last, after the devices and the programs over their
  // databases.
  TestServer server{{.invites = {"alice", "alice"}}};
  Device laptop_files, phone_files;
  std::unique_ptr<Notes> laptop, phone;

  TwoDevices() {
    laptop_files.join(server, 0, "laptop");
    phone_files.join(server, 1, "phone");
    // Both programs get the same key, so each can open what the other sealed.
    laptop = std::make_unique<Notes>(keyring_of({1}), laptop_files.db);
    phone = std::make_unique<Notes>(keyring_of({1}), phone_files.db);
  }

  // An item the laptop made, on both devices.
  ItemId shared_by_both(const NoteItem& item) {
    // The laptop has to upload before the phone syncs, or the phone would not have the item to
    // edit. The returned id names the same item on both devices.
    const ItemId id = laptop->put(item);
    EXPECT_EQ(conflicts_of(laptop_files.sync()), 0u);
    EXPECT_EQ(conflicts_of(phone_files.sync()), 0u);
    return id;
  }
};

TEST(ResolveConflicts, TheDeviceThatLostKeepsItsVersionAsOneCopy) {
  TwoDevices t;
  const ItemId id = t.shared_by_both(note_of("Shopping\nmilk", 1, 1));
  t.laptop->edit(id, note_of("Shopping\nmilk, eggs", 1, 2));
  t.phone->edit(id, note_of("Shopping\nmilk, bread", 1, 3));
  // The order of these rounds picks the loser: the laptop's edit is accepted with 0 conflicts,
  // then the phone's edit of the same base version counts 1.
  EXPECT_EQ(conflicts_of(t.laptop_files.sync()), 0u);
  EXPECT_EQ(conflicts_of(t.phone_files.sync()), 1u);

  for (Notes* n : {t.laptop.get(), t.phone.get()}) resolve_conflicts(*n->app, n->ctx());
  EXPECT_EQ(t.laptop->notices(), std::vector<std::string>{});
  // The laptop still has a single note, because the phone's copy is so far only in the phone's
  // database.
  EXPECT_EQ(sorted_texts(*t.laptop), (std::vector<std::string>{"Shopping\nmilk, eggs"}));
  EXPECT_EQ(t.phone->notices(), (std::vector<std::string>{kCopiesWarning}));
  EXPECT_EQ(t.phone->app->notices.items().at(0).expires, t.phone->loop.now() + 12s);
  // The newline after "Shopping" sorts before the space in "Shopping (conflict copy)", so the
  // accepted version comes first. The copy's suffix goes on the title line and leaves the body
  // alone.
  EXPECT_EQ(sorted_texts(*t.phone), (std::vector<std::string>{
                                        "Shopping\nmilk, eggs",
                                        "Shopping (conflict copy)\nmilk, bread",
                                    }));
  EXPECT_EQ(t.phone->app->store.conflicts(kPrivateNamespace).value(),
            std::vector<sync::ConflictRow>{});
  EXPECT_EQ(t.phone->app->loaded_notes.size(), 2u);  // reloaded

  // Handled once: the next round and resolve make nothing more.
  EXPECT_EQ(conflicts_of(t.phone_files.sync()), 0u);
  // The phone synced just before and uploaded its copy, so this round brings it to the laptop. In
  // the reverse order the laptop would still hold one note, not two.
  EXPECT_EQ(conflicts_of(t.laptop_files.sync()), 0u);
  for (Notes* n : {t.laptop.get(), t.phone.get()}) {
    // The phone still shows the first warning; without clearing it, the check for no new notices
    // would fail.
    n->app->notices.clear();
    resolve_conflicts(*n->app, n->ctx());
    EXPECT_EQ(n->notices(), std::vector<std::string>{});
    EXPECT_EQ(sorted_texts(*n).size(), 2u);
  }
}

TEST(ResolveConflicts, AFolderConflictLeavesNoCopy) {
  TwoDevices t;
  const ItemId id = t.shared_by_both(folder_of("Work", 1));
  t.laptop->edit(id, folder_of("Work laptop", 1));
  t.phone->edit(id, folder_of("Work phone", 1));
  EXPECT_EQ(conflicts_of(t.laptop_files.sync()), 0u);
  EXPECT_EQ(conflicts_of(t.phone_files.sync()), 1u);

  resolve_conflicts(*t.phone->app, t.phone->ctx());
  EXPECT_EQ(t.phone->notices(), std::vector<std::string>{});
  // The accepted name replaces "Work phone", which is dropped without a copy or a notice, and the
  // row is cleared all the same.
  EXPECT_EQ(sorted_texts(*t.phone), (std::vector<std::string>{"folder Work laptop"}));
  EXPECT_EQ(t.phone->app->store.conflicts(kPrivateNamespace).value(),
            std::vector<sync::ConflictRow>{});
}

TEST(ResolveConflicts, ANoteDeletedHereAndEditedThereComesBack) {
  TwoDevices t;
  const ItemId id = t.shared_by_both(note_of("Keep me", 1, 1));
  ASSERT_TRUE(t.phone->other.delete_item(kPrivateNamespace, id));
  t.laptop->edit(id, note_of("Keep me, edited", 1, 2));
  EXPECT_EQ(conflicts_of(t.laptop_files.sync()), 0u);
  // The phone's deletion is refused because the laptop's edit arrived first. A deletion has no
  // text to save, so the result is a plain notice rather than a copy.
  EXPECT_EQ(conflicts_of(t.phone_files.sync()), 1u);

  resolve_conflicts(*t.phone->app, t.phone->ctx());
  EXPECT_EQ(t.phone->notices(),
            (std::vector<std::string>{
                "plain: A note you deleted was changed on another device, so it is back."}));
  EXPECT_EQ(t.phone->app->store.conflicts(kPrivateNamespace).value(),
            std::vector<sync::ConflictRow>{});
  ASSERT_TRUE(load_notes(*t.phone->app));
  EXPECT_EQ(t.phone->listed(), (std::vector<std::string>{"Keep me, edited"}));
}

// Conflict rows as the store keeps them, written with the sqlite3 program: what cannot be opened
// or copied stays for the next round, with an error notice.
TEST(ResolveConflicts, WhatCannotBeCopiedStaysForTheNextRound) {
  struct Case {
    const char* name;
    std::string body_hex;           // the conflict row's body
    bool fail_insert;               // the copy's insert fails
    std::vector<std::string> said;  // the notices
    std::size_t rows_left;
  };
  const Note mine = note_of("mine");
  Notes sealer;
  const ItemId item = new_id();
  // Sealed under the same id that each row is given below. The "copied" case opens it in a fresh
  // Notes, so it also relies on both having a matching key.
  const std::string sealed =
      base::to_hex(must(note::seal_item(mine, sealer.keys(false), item), "seal"));
  const std::vector<Case> cases = {
      {"copied", sealed, false, {kCopiesWarning}, 0},
      {"does not open",
       "8001",
       false,
       {"error: Could not save a conflicting version: note does not open: item " +
        base::to_hex(item.bytes) + " is damaged: unexpected end of input: needed 4 bytes, 0 left"},
       1},
      {"the copy is not stored",
       sealed,
       true,
       {"error: Could not save a conflicting version: local database error: made to fail"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notes n;
    sqlite3_cli(n.db,
                "INSERT INTO conflicts (namespace, item_id, deleted, body, modified) VALUES "
                "('notes', X'" +
                    base::to_hex(item.bytes) + "', 0, X'" + c.body_hex + "', 5);");
    // Armed only after the conflict row is in place, so the failure can't hit the test's own
    // insert.
    if (c.fail_insert) fail_inserts(n.db);
    resolve_conflicts(*n.app, n.ctx());
    EXPECT_EQ(n.notices(), c.said);
    // On failure the row is still the place where this device's version is kept, so removing it
    // would lose the text.
    EXPECT_EQ(n.app->store.conflicts(kPrivateNamespace).value().size(), c.rows_left);
  }
}

TEST(ResolveConflicts, AFailedReadHandlesNoRow) {
  Notes n;
  n.app->shared_keyring = keyring_of({1}, 50);
  const ItemId item = new_id();
  const std::string sealed =
      base::to_hex(must(note::seal_item(note_of("mine"), n.keys(false), item), "seal"));
  // The first row is good and could be copied; the second, in the other namespace, has a one-byte
  // id where 16 bytes are needed, so reading it fails.
  sqlite3_cli(n.db,
              "INSERT INTO conflicts (namespace, item_id, deleted, body, modified) VALUES "
              "('notes', X'" +
                  base::to_hex(item.bytes) + "', 0, X'" + sealed +
                  "', 5), ('notes-shared', X'01', 0, X'', 5);");
  ::testing::internal::CaptureStderr();
  resolve_conflicts(*n.app, n.ctx());
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "tovarn-notes: Could not read sync conflicts: local database is corrupt: item id is not "
      "16 bytes\n");
  // The good row was not copied either, so nothing is handled until the reads have succeeded. It
  // stays in the table, and a later round can still copy it.
  EXPECT_EQ(n.stored(), std::vector<NoteItem>{});
  EXPECT_EQ(n.app->store.conflicts(kPrivateNamespace).value().size(), 1u);
}

// The server turns down the second deletion too, but nothing comes back: no notice says so.
TEST(ResolveConflicts, ANoteDeletedOnBothDevicesStaysGoneQuietly) {
  TwoDevices t;
  const ItemId id = t.shared_by_both(note_of("Gone", 1, 1));
  ASSERT_TRUE(t.phone->other.delete_item(kPrivateNamespace, id));
  ASSERT_TRUE(t.laptop->other.delete_item(kPrivateNamespace, id));
  EXPECT_EQ(conflicts_of(t.laptop_files.sync()), 0u);
  EXPECT_EQ(conflicts_of(t.phone_files.sync()), 1u);
  resolve_conflicts(*t.phone->app, t.phone->ctx());
  EXPECT_EQ(t.phone->notices(), std::vector<std::string>{});
  // The row is cleared even though nothing was said or copied, so it will not be taken up again on
  // the next round.
  EXPECT_EQ(t.phone->app->store.conflicts(kPrivateNamespace).value(),
            std::vector<sync::ConflictRow>{});
  ASSERT_TRUE(load_notes(*t.phone->app));
  EXPECT_EQ(t.phone->listed(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovarn::notes_app
