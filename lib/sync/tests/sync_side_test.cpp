// What the sync pass reads from and records into the store: dirty rows, push answers, pulled
// pages and the cursor.

#include <fmt/format.h>

#include <algorithm>

#include "fixture.hpp"

namespace tovarn::sync {
namespace {
using namespace testing;

// The smallest unsigned value that SQLite's signed 64-bit integers cannot hold; one less would
// still fit.
constexpr std::uint64_t kTooLarge = 9223372036854775808u;  // 2^63

// Tests change the store through its own interface and then read the same database file back
// through SQL, so they check what was written and not only what the store reports. Member order
// matters: path needs dir, store needs path, and on the way out store is destroyed before dir.
class SyncSide : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "notes.db";
  LocalStore store = open_store(path);

  std::string cli(const std::string& sql) { return sqlite3_cli(path, sql); }
  std::string rows() {
    // One line per row, ordered by id so that expected texts can be fixed; an empty body or device
    // shows as nothing between two bars.
    return cli(
        "SELECT hex(id), rev, deleted, CAST(body AS TEXT), dirty, version, device "
        "FROM items ORDER BY id");
  }
  static Item server_item(const ItemId& item, std::uint64_t rev, std::string_view body,
                          std::string device = "bob/phone") {
    // The third field differs from rev on purpose-sized steps: rev 5 gives 105, so a store that
    // mixed the two up would not match the 5 expected in rows().
    return Item{item, rev, rev + 100, false, bytes(body), 1234, std::move(device)};
  }
  static Item server_deletion(const ItemId& item, std::uint64_t rev) {
    return Item{item, rev, rev + 100, true, {}, 1234, "bob/phone"};
  }
  // Answers a push of one row. The version is the one the row had when it was read for pushing,
  // and the number returned counts conflicts, not accepted changes.
  Result<std::uint64_t> push_answer(const ItemId& item, std::int64_t version, PushResult result) {
    PushedChange pushed{item, version};
    return store.apply_push_results("notes", {&pushed, 1}, {&result, 1});
  }
};

std::string hex(std::uint8_t n) {
  return to_string(id(n));
}

TEST_F(SyncSide, DirtyChangesAreOldestFirstThenById) {
  for (std::uint8_t n : {4, 2, 3, 1}) ASSERT_TRUE(store.insert("notes", id(n), Bytes{n}));
  ASSERT_TRUE(store.apply_pulled("notes", std::vector{server_item(id(5), 3, "clean")}, 1));
  // Acceptance gives the row rev 6, so the deletion below leaves a dirty tombstone that still
  // names the revision it deletes.
  ASSERT_TRUE(push_answer(id(1), 1, PushResult{PushResult::Accepted{6, 2}}));
  ASSERT_TRUE(store.delete_item("notes", id(1)));
  // Times are set by hand because the order depends on them: 4 gets 5, 2 and 3 tie at 10 and fall
  // back to id order, 1 gets 20. The tombstone is given a body here to show that reading it for a
  // push leaves the body out.
  cli("UPDATE items SET modified = 10 WHERE id IN (X'00000000000000000000000000000002', "
      "X'00000000000000000000000000000003'); UPDATE items SET modified = 5 WHERE id = "
      "X'00000000000000000000000000000004'; UPDATE items SET modified = 20, body = X'aa' "
      "WHERE id = X'00000000000000000000000000000001';");
  auto dirty = store.dirty_changes("notes");
  ASSERT_TRUE(dirty);
  EXPECT_EQ(*dirty, (std::vector<DirtyChange>{
                        {Change{id(4), 0, false, Bytes{4}}, 1},
                        {Change{id(2), 0, false, Bytes{2}}, 1},
                        {Change{id(3), 0, false, Bytes{3}}, 1},
                        {Change{id(1), 6, true, {}}, 2},  // a tombstone goes without a body
                    }));
  EXPECT_EQ(store.count_dirty("notes"), 4u);
}

TEST_F(SyncSide, AcceptedChanges) {
  ASSERT_TRUE(store.insert("notes", id(1), bytes("kept")));
  ASSERT_TRUE(store.insert("notes", id(2), bytes("edited meanwhile")));
  ASSERT_TRUE(store.insert("notes", id(3), bytes("deleted meanwhile")));
  ASSERT_TRUE(store.insert("notes", id(4), bytes("accepted tombstone")));
  ASSERT_TRUE(push_answer(id(4), 1, PushResult{PushResult::Accepted{2, 0}}));
  ASSERT_TRUE(store.delete_item("notes", id(4)));
  auto read = store.dirty_changes("notes");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 4u);
  // Local work lands between reading the rows and recording the answers.
  ASSERT_TRUE(store.put("notes", id(2), bytes("edited again")));
  // This row has had no answer yet, but its insert is already on the way to the server.
  ASSERT_TRUE(store.delete_item("notes", id(3)));

  std::vector<PushedChange> pushed;
  // The versions come from the earlier read, so id 2 is answered for version 1 while its row is
  // already at 2.
  for (const auto& d : *read) pushed.push_back({d.change.id, d.version});
  std::vector<PushResult> results{
      PushResult{PushResult::Accepted{11, 0}}, PushResult{PushResult::Accepted{12, 0}},
      PushResult{PushResult::Accepted{13, 0}}, PushResult{PushResult::Accepted{14, 0}},
      PushResult{PushResult::Accepted{99, 0}}};  // one too many
  // Answers are matched to pushed changes by position, and dirty rows come in time order, so
  // sorting by id makes 11 belong to id 1, 12 to id 2 and so on.
  std::sort(pushed.begin(), pushed.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(store.apply_push_results("notes", pushed, results), 0u);
  // Id 1 still has the pushed version and becomes clean. Id 2 takes rev 12 but stays dirty, so the
  // second edit is pushed next. Id 3 ends as a dirty tombstone at rev 13, so the server's new copy
  // gets deleted too. Id 4's accepted tombstone is gone, and the surplus 99 appears nowhere.
  EXPECT_EQ(rows(), fmt::format("{}|11|0|kept|0|1|\n"
                                "{}|12|0|edited again|1|2|\n"
                                "{}|13|1||1|1|\n",
                                hex(1), hex(2), hex(3)));
}

TEST_F(SyncSide, ConflictKeepsTheLocalRowAsAConflictAndTakesTheServers) {
  ASSERT_TRUE(store.insert("notes", id(1), bytes("mine")));
  ASSERT_TRUE(push_answer(id(1), 1, PushResult{PushResult::Accepted{3, 0}}));
  ASSERT_TRUE(store.put("notes", id(1), bytes("my edit")));
  ASSERT_TRUE(store.insert("notes", id(2), bytes("deleted here")));
  ASSERT_TRUE(push_answer(id(2), 1, PushResult{PushResult::Accepted{4, 0}}));
  ASSERT_TRUE(store.delete_item("notes", id(2)));
  ASSERT_TRUE(store.insert("notes", id(3), bytes("gone there")));
  cli("UPDATE items SET modified = 77");

  std::vector<PushedChange> pushed{{id(1), 2}, {id(2), 2}, {id(3), 1}};
  // An empty Conflict means there is no server item to take, so id 3 loses its row and survives
  // only as a conflict.
  std::vector<PushResult> results{
      PushResult{PushResult::Conflict{server_item(id(1), 8, "their edit")}},
      PushResult{PushResult::Conflict{server_item(id(2), 9, "their edit of 2")}},
      PushResult{PushResult::Conflict{}},
  };
  EXPECT_EQ(store.apply_push_results("notes", pushed, results), 3u);
  // Taking the server's item leaves the row clean but still raises its version, from 2 to 3.
  EXPECT_EQ(rows(), fmt::format("{}|8|0|their edit|0|3|bob/phone\n"
                                "{}|9|0|their edit of 2|0|3|bob/phone\n",
                                hex(1), hex(2)));
  auto conflicts = store.conflicts("notes");
  ASSERT_TRUE(conflicts);
  // Conflicts keep the local side with its own time, 77, including the deletion of id 2, which has
  // no body to keep.
  EXPECT_EQ(*conflicts, (std::vector<ConflictRow>{{1, id(1), false, bytes("my edit"), 77},
                                                  {2, id(2), true, {}, 77},
                                                  {3, id(3), false, bytes("gone there"), 77}}));
}

TEST_F(SyncSide, PulledPages) {
  ASSERT_TRUE(store.insert("notes", id(1), bytes("dirty here")));
  ASSERT_TRUE(store.apply_pulled(
      "notes",
      std::vector{server_item(id(2), 5, "same rev", "ann/pc"), server_item(id(3), 5, "older rev"),
                  server_item(id(4), 5, "to be deleted")},
      10));
  ASSERT_TRUE(store.insert("notes", id(5), bytes("local, never pushed")));
  // The row must be accepted once, so that deleting it leaves a tombstone for the pull to meet.
  ASSERT_TRUE(push_answer(id(5), 1, PushResult{PushResult::Accepted{6, 0}}));
  ASSERT_TRUE(store.delete_item("notes", id(5)));  // a dirty tombstone
  auto before_same = value_of(store.get("notes", id(2)));

  std::vector<Item> page{
      server_item(id(1), 7, "server's 1"),      // skipped: dirty here
      server_item(id(2), 5, "same rev again"),  // unchanged
      server_item(id(3), 6, "newer rev"),       // replaced
      server_deletion(id(4), 6),                // removed
      server_item(id(5), 7, "server's 5"),      // skipped: dirty tombstone
      server_item(id(6), 1, "new"),             // added
      server_deletion(id(7), 1),                // nothing to remove
  };
  // Seven items less the two skipped dirty rows: the unchanged item and the deletion of an unknown
  // id count as well.
  EXPECT_EQ(store.apply_pulled("notes", page, 20), 5u);
  EXPECT_EQ(store.last_seq("notes"), 20u);
  EXPECT_EQ(value_of(store.get("notes", id(2))), before_same);
  // Id 2 keeps ann/pc, so an equal rev writes nothing. Pulled rows start at version 0 and a
  // replacement raises it, as id 3 shows.
  EXPECT_EQ(rows(), fmt::format("{}|0|0|dirty here|1|1|\n"
                                "{}|5|0|same rev|0|0|ann/pc\n"
                                "{}|6|0|newer rev|0|1|bob/phone\n"
                                "{}|6|1||1|2|\n"
                                "{}|1|0|new|0|0|bob/phone\n",
                                hex(1), hex(2), hex(3), hex(5), hex(6)));
  // The cursor is kept per collection, and one never pulled reads as 0.
  EXPECT_EQ(store.last_seq("notes-shared"), 0u);
}

TEST_F(SyncSide, NumbersBeyondTheSignedRangeRollBackTheWholeStep) {
  ASSERT_TRUE(store.apply_pulled("notes", std::vector{server_item(id(1), 1, "first")}, 4));
  ASSERT_TRUE(store.insert("notes", id(2), bytes("pending")));
  const std::string before = rows();

  auto cursor = store.apply_pulled("notes", std::vector{server_item(id(3), 1, "x")}, kTooLarge);
  EXPECT_EQ(error_of(cursor), SyncError(SyncError::OutOfRange{kTooLarge}));
  EXPECT_TRUE(
      to_string(error_of(cursor)).starts_with("server sent a revision or seq out of range: "));
  // The first item is fine and the second is not, so this shows that a valid item earlier in the
  // page is undone too.
  auto rev = store.apply_pulled(
      "notes", std::vector{server_item(id(3), 1, "x"), server_item(id(4), kTooLarge, "y")}, 5);
  EXPECT_EQ(error_of(rev), SyncError(SyncError::OutOfRange{kTooLarge}));

  // The same row is answered twice: the first answer alone would make it clean at rev 3, and the
  // second must take that back.
  std::vector<PushedChange> pushed{{id(2), 1}, {id(2), 1}};
  std::vector<PushResult> answers{PushResult{PushResult::Accepted{3, 0}},
                                  PushResult{PushResult::Accepted{kTooLarge, 0}}};
  EXPECT_EQ(error_of(store.apply_push_results("notes", pushed, answers)),
            SyncError(SyncError::OutOfRange{kTooLarge}));
  // A conflict touches both the row and the conflict list, so neither may keep a trace of the
  // failure.
  EXPECT_EQ(error_of(push_answer(
                id(2), 1, PushResult{PushResult::Conflict{server_item(id(2), kTooLarge, "z")}})),
            SyncError(SyncError::OutOfRange{kTooLarge}));

  EXPECT_EQ(rows(), before);
  // Still the 4 of the first pull: the failed page with the valid cursor 5 did not move it.
  EXPECT_EQ(store.last_seq("notes"), 4u);
  EXPECT_EQ(store.conflicts("notes"), std::vector<ConflictRow>{});
}

}  // namespace
}  // namespace tovarn::sync
