// The store's item operations, as the vault, the notes and the clips call them.

#include <cctype>

#include "fixture.hpp"
#include "tovarn/base/hex.hpp"

namespace tovarn::sync {
namespace {
using namespace testing;

// Drives each item operation on a fresh store file and then reads the row back, either through the
// store or with sqlite3 for columns such as `rev` and `deleted` that a StoredItem does not show.
// Much depends on whether the server has accepted an item, because that decides if a delete
// removes the row or leaves a tombstone; `accept` plays the server's answer without a connection.
// The row's `version` starts at 1 and grows with each local change, while `rev` comes from the
// server. The last test stands apart from the fixture and compares error texts.
class Store : public ::testing::Test {
 protected:
  // The order of these members matters: the path is built from the folder and the store from the
  // path, and on the way out the store closes before the folder object is destroyed.
  TempDir dir;
  fs::path path = dir / "pass.db";
  LocalStore store = open_store(path);

  // The server accepts the item at `rev`, so the row is no longer a purely local one.
  void accept(const ItemId& item, std::uint64_t rev) {
    // Takes the version from the store's own list of dirty changes, so the answer refers to the
    // row as it is now. It looks only in the namespace "pass", and `rev` doubles as the sequence
    // number.
    auto dirty = store.dirty_changes("pass");
    ASSERT_TRUE(dirty);
    for (const auto& d : *dirty) {
      if (d.change.id != item) continue;
      PushedChange pushed{item, d.version};
      PushResult result{PushResult::Accepted{rev, rev}};
      ASSERT_TRUE(store.apply_push_results("pass", {&pushed, 1}, {&result, 1}));
      return;
    }
    // In a helper, FAIL and ASSERT_TRUE return to the calling test, which runs on; the failure is
    // still recorded.
    FAIL() << "not dirty";
  }
  std::string cli(const std::string& sql) { return sqlite3_cli(path, sql); }
};

TEST_F(Store, InsertedItemReadsBack) {
  // The store stamps the time itself, so it is checked against a reading of the clock before and
  // one after.
  auto before = unix_time_ms();
  ASSERT_TRUE(store.insert("pass", id(1), bytes("body")));
  auto item = store.get("pass", id(1));
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->body, bytes("body"));
  EXPECT_TRUE((*item)->dirty);
  EXPECT_EQ((*item)->version, 1);
  EXPECT_EQ((*item)->device, "");
  EXPECT_GE((*item)->modified, before);
  EXPECT_LE((*item)->modified, unix_time_ms());
  // Revision 0 marks a row the server has not accepted yet. The line ends in a bar because the
  // last column, the device, is empty.
  EXPECT_EQ(cli("SELECT namespace, hex(id), rev, deleted, dirty, version, device FROM items"),
            "pass|0000000000000000000000000000000"
            "1|0|0|1|1|\n");
  // Namespaces are apart.
  EXPECT_EQ(value_of(store.get("pass-shared", id(1))), std::nullopt);
  // The primary key is the pair of namespace and id, so the same id is free in another namespace.
  ASSERT_TRUE(store.insert("pass-shared", id(1), bytes("other")));
}

TEST_F(Store, InsertRefusesAnExistingIdEvenATombstone) {
  ASSERT_TRUE(store.insert("pass", id(1), bytes("a")));
  auto again = store.insert("pass", id(1), bytes("b"));
  EXPECT_EQ(error_of(again), SyncError(SyncError::Exists{id(1)}));
  EXPECT_EQ(to_string(error_of(again)), "item 00000000000000000000000000000001 exists already");

  // Without the accepted revision the delete would remove the row altogether, and the insert below
  // would succeed.
  accept(id(1), 5);
  ASSERT_TRUE(store.delete_item("pass", id(1)));
  EXPECT_EQ(error_of(store.insert("pass", id(1), bytes("c"))), SyncError(SyncError::Exists{id(1)}));
  // The refused insert left the tombstone alone: still deleted, and its body empty.
  EXPECT_EQ(cli("SELECT deleted, hex(body) FROM items"), "1|\n");
}

TEST_F(Store, NamespaceIsCheckedBeforeTheBodyAndBeforeAnyWrite) {
  // One byte over the limit, so insert, put and update are each given two faults at once, and the
  // error that comes back shows which is checked first.
  const Bytes big(kMaxBodyLen + 1, 0x41);
  const Bytes small = bytes("x");
  struct Case {
    std::string ns;
    std::string text;
  };
  const std::string rule = ": use 1 to 64 characters out of a-z, 0-9, - and _";
  // Covers a name that is too short, one that is one character too long, and characters outside
  // the set. In the last case the quote, backslash and line break appear escaped, which keeps the
  // message on one line.
  const Case cases[] = {
      {"", "invalid namespace \"\"" + rule},
      {std::string(65, 'a'), "invalid namespace \"" + std::string(65, 'a') + "\"" + rule},
      {"Pass", "invalid namespace \"Pass\"" + rule},
      {"pass.db", "invalid namespace \"pass.db\"" + rule},
      {"a\"b\\c\n", "invalid namespace \"a\\\"b\\\\c\\n\"" + rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    const SyncError want = SyncError::InvalidNamespace{c.text};
    // An error here must come before any look at the table: there is no row for id(1), so put, for
    // example, would otherwise answer NotFound.
    EXPECT_EQ(error_of(store.insert(c.ns, id(1), big)), want);
    EXPECT_EQ(error_of(store.put(c.ns, id(1), big)), want);
    EXPECT_EQ(error_of(store.update(c.ns, id(1), big, 1)), want);
    EXPECT_EQ(error_of(store.restore(c.ns, id(1), small)), want);
    EXPECT_EQ(error_of(store.delete_item(c.ns, id(1))), want);
    EXPECT_EQ(to_string(want), c.text);
    // Reads take the name as it is and simply find nothing.
    EXPECT_EQ(value_of(store.get(c.ns, id(1))), std::nullopt);
    EXPECT_EQ(store.list(c.ns), std::vector<StoredItem>{});
    EXPECT_EQ(store.count_dirty(c.ns), 0u);
  }
  // Exactly 64 characters is still accepted, as is a name that is a single digit.
  for (const auto& ok :
       std::vector<std::string>{"pass", "pass-shared", "a_b", std::string(64, 'z'), "0"}) {
    EXPECT_TRUE(store.insert(ok, id(9), small)) << ok;
  }
  // One row for each of the five accepted names, which also shows that the refused calls above
  // wrote nothing.
  EXPECT_EQ(cli("SELECT count(*) FROM items"), "5\n");
}

TEST_F(Store, BodyLimitIsInclusive) {
  const Bytes largest(kMaxBodyLen, 0x5a);
  const Bytes over(kMaxBodyLen + 1, 0x5a);
  // The sizes are written out as numbers: 32 * 1024 * 1024 = 33554432, and one more. A changed
  // kMaxBodyLen therefore fails here instead of passing unnoticed.
  const SyncError too_large = SyncError::BodyTooLarge{33554433, 33554432};
  EXPECT_EQ(to_string(too_large), "item of 33554433 bytes exceeds the limit of 33554432");

  EXPECT_EQ(error_of(store.insert("pass", id(1), over)), too_large);
  EXPECT_EQ(error_of(store.restore("pass", id(1), over)), too_large);
  EXPECT_EQ(cli("SELECT count(*) FROM items"), "0\n");

  ASSERT_TRUE(store.insert("pass", id(1), largest));
  EXPECT_EQ(error_of(store.put("pass", id(1), over)), too_large);
  // Version 1 is the right one for this row, so the size alone can be the reason for refusing.
  EXPECT_EQ(error_of(store.update("pass", id(1), over, 1)), too_large);
  auto item = store.get("pass", id(1));
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->body, largest);
  // The refused put and update have neither replaced the body nor raised the version.
  EXPECT_EQ((*item)->version, 1);
}

TEST_F(Store, PutReplacesWithoutAVersionCheck) {
  ASSERT_TRUE(store.insert("pass", id(1), bytes("a")));
  accept(id(1), 3);
  // Pretends that the row last came from another device, so that clearing the field on a local
  // write can be seen.
  cli("UPDATE items SET device = 'ann/laptop'");
  ASSERT_TRUE(store.put("pass", id(1), bytes("b")));
  auto item = store.get("pass", id(1));
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->body, bytes("b"));
  // The insert gave version 1, the server's answer left it there, and the put made it 2.
  EXPECT_EQ((*item)->version, 2);
  EXPECT_TRUE((*item)->dirty);
  EXPECT_EQ((*item)->device, "");
  // A local write keeps the last revision the server gave; only the dirty flag and the version
  // tell that the body has moved on.
  EXPECT_EQ(cli("SELECT rev FROM items"), "3\n");

  ASSERT_TRUE(store.delete_item("pass", id(1)));
  // To put, a tombstone and an id that was never there are the same thing: no item.
  auto gone = store.put("pass", id(1), bytes("c"));
  EXPECT_EQ(error_of(gone), SyncError(SyncError::NotFound{id(1)}));
  EXPECT_EQ(to_string(error_of(gone)), "no item 00000000000000000000000000000001");
  EXPECT_EQ(error_of(store.put("pass", id(2), bytes("c"))), SyncError(SyncError::NotFound{id(2)}));
}

// The version runs 1 after the insert, 1 after the server's answer, 2 after the first update and 3
// after the delete. An update succeeds only if it names the current one.
TEST_F(Store, UpdateNamesTheVersionItRead) {
  ASSERT_TRUE(store.insert("pass", id(1), bytes("a")));
  accept(id(1), 4);
  EXPECT_EQ(store.update("pass", id(1), bytes("a"), 1),
            UpdateOutcome{UpdateOutcome::Updated{2}});  // the same body still counts
  auto item = store.get("pass", id(1));
  ASSERT_TRUE(item && *item);
  EXPECT_TRUE((*item)->dirty);
  EXPECT_EQ((*item)->version, 2);
  // A stale version is an ordinary outcome, not an error, and so is an id without a row on the
  // next line.
  EXPECT_EQ(store.update("pass", id(1), bytes("b"), 1), UpdateOutcome{UpdateOutcome::Changed{}});
  EXPECT_EQ(store.update("pass", id(2), bytes("b"), 1), UpdateOutcome{UpdateOutcome::Changed{}});
  ASSERT_TRUE(store.delete_item("pass", id(1)));
  // Version 3 does match the row, but the row is a tombstone, so the outcome is still Changed.
  EXPECT_EQ(store.update("pass", id(1), bytes("b"), 3), UpdateOutcome{UpdateOutcome::Changed{}});
  EXPECT_EQ(cli("SELECT deleted, version, length(body) FROM items"), "1|3|0\n");
}

TEST_F(Store, UpdateSeesAnotherProcessesPut) {
  ASSERT_TRUE(store.insert("notes", id(1), bytes("mine")));
  auto read = store.get("notes", id(1));
  ASSERT_TRUE(read && *read);
  // A second store on the same file stands in for the other process. Its put raises the version
  // from 1 to 2, so the version read earlier no longer fits.
  auto other = open_store(path);
  ASSERT_TRUE(other.put("notes", id(1), bytes("theirs")));
  EXPECT_EQ(store.update("notes", id(1), bytes("mine, edited"), (*read)->version),
            UpdateOutcome{UpdateOutcome::Changed{}});
  auto now = store.get("notes", id(1));
  ASSERT_TRUE(now && *now);
  // The later writer did not overwrite what it had not seen; it can read again and decide.
  EXPECT_EQ((*now)->body, bytes("theirs"));
}

TEST_F(Store, DeleteForgetsLocalOnlyRowsAndTombstonesTheRest) {
  ASSERT_TRUE(store.insert("pass", id(1), bytes("local only")));
  ASSERT_TRUE(store.insert("pass", id(2), bytes("on the server")));
  accept(id(2), 7);
  ASSERT_TRUE(store.delete_item("pass", id(1)));
  ASSERT_TRUE(store.delete_item("pass", id(2)));
  // Only id(2) is left. Its revision 7 stays, its body is emptied, and it is dirty with version 2,
  // since the deletion itself has yet to reach the server. The row for id(1) had revision 0 and is
  // gone.
  EXPECT_EQ(cli("SELECT hex(id), rev, deleted, length(body), dirty, version FROM items"),
            "00000000000000000000000000000002|7|1|0|1|2\n");
  EXPECT_EQ(value_of(store.get("pass", id(2))), std::nullopt);
  EXPECT_EQ(store.list("pass"), std::vector<StoredItem>{});
  // The tombstone is hidden from get and list but still counts as a change to push.
  EXPECT_EQ(store.count_dirty("pass"), 1u);
  EXPECT_EQ(error_of(store.delete_item("pass", id(2))), SyncError(SyncError::NotFound{id(2)}));
  EXPECT_EQ(error_of(store.delete_item("pass", id(3))), SyncError(SyncError::NotFound{id(3)}));
}

// The version goes from 1 at the insert to 2 at the delete and 3 at the restore, while revision 9
// stays throughout. 616761696E is "again" in hex.
TEST_F(Store, RestoreRevivesATombstoneUnderItsRevision) {
  ASSERT_TRUE(store.insert("pass", id(1), bytes("first")));
  accept(id(1), 9);
  ASSERT_TRUE(store.delete_item("pass", id(1)));
  ASSERT_TRUE(store.restore("pass", id(1), bytes("again")));
  EXPECT_EQ(cli("SELECT rev, deleted, hex(body), dirty, version FROM items"),
            "9|0|616761696E|1|3\n");
  // The item is live again, so restore now refuses it just as insert would.
  EXPECT_EQ(error_of(store.restore("pass", id(1), bytes("x"))),
            SyncError(SyncError::Exists{id(1)}));

  ASSERT_TRUE(store.restore("pass", id(2), bytes("new")));  // no row: a plain insert
  auto item = store.get("pass", id(2));
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->version, 1);
  EXPECT_EQ(cli("SELECT rev FROM items WHERE id = X'00000000000000000000000000000002'"), "0\n");
}

TEST_F(Store, ListIsNewestFirstThenById) {
  // The insertion order 3, 1, 2, 4 matches neither the times nor the ids, so a list in table order
  // would fail.
  for (std::uint8_t n : {3, 1, 2, 4}) ASSERT_TRUE(store.insert("clips", id(n), Bytes{n}));
  // The second argument sets the first byte of the id, here 0xff. Compared as signed bytes, this
  // id would sort before the others rather than after them.
  ASSERT_TRUE(store.insert("clips", id(5, 0xff), bytes("x")));
  cli("UPDATE items SET modified = 100 WHERE id IN (X'00000000000000000000000000000003', "
      "X'00000000000000000000000000000001', X'ff000000000000000000000000000005');"
      "UPDATE items SET modified = 50 WHERE id = X'00000000000000000000000000000004';"
      "UPDATE items SET modified = 200 WHERE id = X'00000000000000000000000000000002';");
  auto items = store.list("clips");
  ASSERT_TRUE(items);
  std::vector<ItemId> order;
  for (const auto& i : *items) order.push_back(i.id);
  // id(2) leads with time 200, then come the three rows at 100 in order of id, and id(4) is last
  // with 50.
  EXPECT_EQ(order, (std::vector<ItemId>{id(2), id(1), id(3), id(5, 0xff), id(4)}));

  // The same order as SQLite's own ORDER BY, with ties on the time, ids past 0x7f, a time before
  // 1970, a tombstone and another namespace's rows in the table.
  for (std::uint8_t n = 6; n < 40; ++n) {
    ASSERT_TRUE(store.insert(n % 3 ? "clips" : "notes", id(n, static_cast<std::uint8_t>(n * 37)),
                             Bytes{n}));
  }
  // The first byte wraps: 7 * 37 = 259, which leaves 3.
  const ItemId gone = id(7, static_cast<std::uint8_t>(7 * 37));
  // The server's answer gives the row a revision, so that the delete below leaves a tombstone in
  // the table for list to skip.
  ASSERT_TRUE(
      store.apply_push_results("clips", std::vector<PushedChange>{{gone, 1}},
                               std::vector<PushResult>{PushResult{PushResult::Accepted{1, 1}}}));
  ASSERT_TRUE(store.delete_item("clips", gone));
  // Derives a time from the first hex digit of the id, giving five values from -10 to 30 and so
  // many ties. A leading 0 has code 48: (336 + 32) % 5 = 3, so the time is 20. A leading E has
  // code 69: (483 + 32) % 5 = 0, so the time is -10. Ids whose first byte is 0 keep their earlier
  // times.
  cli("UPDATE items SET modified = (unicode(hex(id)) * 7 + length(hex(id))) % 5 * 10 - 10 "
      "WHERE id >= X'01'");
  auto expected =
      cli("SELECT hex(id) FROM items WHERE namespace = 'clips' AND deleted = 0 "
          "ORDER BY modified DESC, id ASC");
  std::string got;
  for (const auto& i : value_of(store.list("clips"))) {
    std::string digits = base::to_hex(i.id.bytes);
    // SQLite's hex() writes capital letters, so the digits are raised to match. The cast to
    // unsigned char is there because toupper is undefined for negative values.
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    got += digits + "\n";
  }
  EXPECT_EQ(got, expected);
}

TEST_F(Store, ConflictsAreListedAndDropped) {
  for (std::uint8_t n : {1, 2, 3}) ASSERT_TRUE(store.insert("notes", id(n), Bytes{n}));
  ASSERT_TRUE(store.insert("clips", id(4), bytes("clip")));
  std::vector<PushedChange> pushed{{id(1), 1}, {id(2), 1}, {id(3), 1}};
  // The same answer for each change: refused, with no item from the server attached.
  std::vector<PushResult> results(3, PushResult{PushResult::Conflict{}});
  // The call returns how many of the changes ended as conflicts.
  ASSERT_EQ(store.apply_push_results("notes", pushed, results), 3u);
  PushedChange clip{id(4), 1};
  // Conflict ids are numbered across the whole table, so this one becomes 4 although it is the
  // first in "clips".
  ASSERT_EQ(store.apply_push_results("clips", {&clip, 1}, {results.data(), 1}), 1u);

  auto rows = store.conflicts("notes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].conflict_id, 1);
  EXPECT_EQ((*rows)[0].item_id, id(1));
  EXPECT_EQ((*rows)[2].body, Bytes{3});
  ASSERT_TRUE(store.drop_conflict(2));
  ASSERT_TRUE(store.drop_conflict(4));  // whatever its namespace
  rows = store.conflicts("notes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // After dropping 2, the ids left are 1 and 3; they are not renumbered, so an id a caller holds
  // stays valid.
  EXPECT_EQ((*rows)[1].conflict_id, 3);
  EXPECT_EQ(store.conflicts("clips"), std::vector<ConflictRow>{});

  auto missing = store.drop_conflict(42);
  EXPECT_EQ(error_of(missing), SyncError(SyncError::ConflictNotFound{42}));
  EXPECT_EQ(to_string(error_of(missing)), "no conflict 42");
}

TEST_F(Store, WipeLeavesNothingBehindInTheFiles) {
  const std::string marker = "do-not-leave-this-behind-0123456789";
  for (std::uint8_t n = 0; n < 50; ++n) {
    ASSERT_TRUE(store.insert(n % 2 ? "pass" : "pass-shared", id(n), bytes(marker)));
  }
  // The marker also arrives through a pull and, just below, through a conflict, so that each way a
  // body enters the file is covered. The 77 is the cursor that the wipe must reset.
  Item pulled{id(200), 1, 1, false, bytes(marker), 5, "ann/phone"};
  ASSERT_TRUE(store.apply_pulled("pass", {&pulled, 1}, 77));
  PushedChange pushed{id(1), 1};
  PushResult conflict{PushResult::Conflict{}};
  ASSERT_TRUE(store.apply_push_results("pass", {&pushed, 1}, {&conflict, 1}));
  // Moves the write-ahead log into the main file, so that the marker is really there to be erased.
  ASSERT_TRUE(store.checkpoint());
  auto contains_marker = [&](const fs::path& p) {
    auto b = read_bytes(p);
    return std::search(b.begin(), b.end(), marker.begin(), marker.end()) != b.end();
  };
  // Checks the search itself: if the marker were not found now, its absence after the wipe would
  // prove nothing.
  ASSERT_TRUE(contains_marker(path));

  ASSERT_TRUE(store.wipe());
  for (const char* ns : {"pass", "pass-shared"}) {
    EXPECT_EQ(store.list(ns), std::vector<StoredItem>{});
    EXPECT_EQ(store.count_dirty(ns), 0u);
    EXPECT_EQ(store.conflicts(ns), std::vector<ConflictRow>{});
    EXPECT_EQ(store.last_seq(ns), 0u);
  }
  // The log is still there because the store is open, but it has been cut to nothing, so old pages
  // cannot linger in it.
  EXPECT_EQ(fs::file_size(fs::path(path.string() + "-wal")), 0u);
  // Deleted rows can survive as bytes in a database's unused pages, which is why the raw file is
  // searched and not just the tables.
  EXPECT_FALSE(contains_marker(path));
  EXPECT_EQ(cli("PRAGMA user_version"), "2\n");
  ASSERT_TRUE(store.insert("pass", id(1), bytes("after")));  // the tables remain
}

// A reader can poll this number to learn that another connection has written, without being woken
// by its own writes. The number is compared for equality only, and with one taken from the same
// store.
TEST_F(Store, DataVersionMovesOnlyForOtherConnections) {
  auto other = open_store(path);
  auto first = store.data_version();
  ASSERT_TRUE(first);
  ASSERT_TRUE(store.insert("notes", id(1), bytes("own write")));
  EXPECT_EQ(store.data_version(), *first);
  ASSERT_TRUE(other.insert("notes", id(2), bytes("their write")));
  auto after = store.data_version();
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *first);
}

TEST(SyncErrorText, TextsCausesAndDebugForms) {
  struct Case {
    SyncError error;
    std::string chain;
    std::string debug;
  };
  // Each row gives an error, its text with the causes joined by colons, and its debug form. Code
  // 111 and the two system messages are those of Linux.
  const Case cases[] = {
      {SyncError::Sqlite{{5, "database is locked"}}, "local database error: database is locked",
       "Sqlite(DatabaseError { code: 5, message: \"database is locked\" })"},
      // The client error's text stands for itself; its cause follows once, not twice.
      {SyncError::Client{client::ClientError::Connect{
           "127.0.0.1:1", std::make_error_code(std::errc::connection_refused)}},
       "could not connect to 127.0.0.1:1: Connection refused",
       "Client(Connect { addr: \"127.0.0.1:1\", source: Os { code: 111, message: \"Connection "
       "refused\" } })"},
      {SyncError::SchemaTooNew{3},
       "local database schema version 3 is newer than this program supports", "SchemaTooNew(3)"},
      {SyncError::Corrupt{"could not seal a received note"},
       "local database is corrupt: could not seal a received note",
       "Corrupt(\"could not seal a received note\")"},
      {SyncError::OutOfRange{9223372036854775808u},
       "server sent a revision or seq out of range: 9223372036854775808",
       "OutOfRange(9223372036854775808)"},
      {SyncError::NotFound{id(0xab)}, "no item 000000000000000000000000000000ab",
       "NotFound(ItemId(000000000000000000000000000000ab))"},
      {SyncError::BodyTooLarge{5, 4}, "item of 5 bytes exceeds the limit of 4",
       "BodyTooLarge { len: 5, max: 4 }"},
      {SyncError::Random{std::make_error_code(std::errc::function_not_supported)},
       "could not read random bytes for an item id: Function not implemented",
       "Random(\"Function not implemented\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::error_chain(c.error), c.chain);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

}  // namespace
}  // namespace tovarn::sync
