// The sync pass against the test server on loopback: batches, conflicts between two devices,
// shared namespaces, refused and failed requests, and answers no honest server sends.

#include "tovarn/sync/sync.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovarn/testing/scripted_server.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::sync {
namespace {
using namespace testing;
using nlohmann::json;
using Server = tovarn::testing::TestServer;

// Runs whole sync passes and checks three things after each: the report, the rows and cursor in
// the local store, and the requests the server saw. A pass pushes dirty items in batches, oldest
// first, then pulls from the stored cursor until the server has no more. Most tests use a real
// test server, with Device joining a store to a connection and sync_requests turning the server's
// log into short lines. A scripted server gives the answers the real one would not. When a pass
// fails midway, what it recorded before stays.
constexpr std::uint64_t kTooLarge = 9223372036854775808u;  // 2^63
constexpr std::size_t kMiB = 1024 * 1024;

proto::PublicKey key_of(const std::string& hex) {
  auto key = proto::PublicKey::from_hex(hex);
  EXPECT_TRUE(key);
  return key.value_or(proto::PublicKey{});
}

client::Connection connect(const std::string& address, const proto::DeviceKey& key,
                           const std::string& server_key) {
  // The key passed in must be known to the server already when a test server is used; Device::join
  // sees to that by redeeming an invitation first.
  auto c = client::Connection::open(address, key, key_of(server_key));
  if (!c) {
    ADD_FAILURE() << "connect: " << base::error_chain(c.error());
    // The function has to return a connection and has none, and ASSERT_ macros work only in
    // functions that return void, so it reports the reason and stops the program.
    std::abort();
  }
  return std::move(*c);
}

// A device that joined with one of the server's invitations, with a store file of its own.
struct Device {
  // Declared first, so the store is opened before the device joins, and on destruction the
  // connection goes first.
  LocalStore store;
  client::Connection connection;

  Device(const Server& server, std::size_t invite, const fs::path& db, const std::string& name)
      : store(open_store(db)), connection(join(server, invite, name)) {}

  static client::Connection join(const Server& server, std::size_t invite,
                                 const std::string& name) {
    // Each device makes its own key. The invitation is redeemed with it, and the connection is
    // then opened with the same key, which is how the server recognises the device.
    auto key = proto::DeviceKey::generate();
    auto parsed =
        proto::Invite::parse(server.info()["invites"].at(invite)["code"].get<std::string>());
    if (!key || !parsed) std::abort();
    auto redeemed = client::redeem(*parsed, *key, name);
    if (!redeemed) {
      ADD_FAILURE() << "redeem: " << base::error_chain(redeemed.error());
      std::abort();
    }
    return connect(server.address(), *key, server.public_key());
  }

  Result<SyncReport> sync(std::string_view ns) { return sync_namespace(connection, store, ns); }
};

std::string chain_of(const Result<SyncReport>& r) {
  return r ? std::string("(no error)") : base::error_chain(r.error());
}

// The push and pull requests the server logged for `ns`, in order, as "Push 500 4096",
// "Pull 0", "PullShared 12".
std::vector<std::string> sync_requests(const Server& server, std::string_view ns) {
  std::vector<std::string> out;
  for (const auto& e : server.log()) {
    std::string kind = e["kind"];
    // The filter is the name the server knows, so the requests for one's own "pass" and for the
    // shared "pass" both appear and are told apart by their kind. Entries without a namespace,
    // such as those of joining, are skipped.
    if (!e.contains("namespace") || e["namespace"] != ns) continue;
    if (kind == "Push" || kind == "PushShared")
      out.push_back(
          fmt::format("{} {} {}", kind, e["changes"].get<int>(), e["bytes"].get<std::uint64_t>()));
    else if (kind == "Pull" || kind == "PullShared")
      out.push_back(fmt::format("{} {}", kind, e["since"].get<std::uint64_t>()));
  }
  return out;
}

// Sets each row's `modified`, so that the oldest-first order is the order given.
void age_in_order(const fs::path& db, const std::vector<ItemId>& oldest_first) {
  std::string sql;
  // Times start at 1000 and rise by one per item, so there are no ties. The rows are found by id
  // alone, so the same id in another namespace is changed as well.
  for (std::size_t n = 0; n < oldest_first.size(); ++n)
    sql += fmt::format("UPDATE items SET modified = {} WHERE id = X'{}';", 1000 + n,
                       to_string(oldest_first[n]));
  sqlite3_cli(db, sql);
}

TEST(SyncPass, PushesAtMost500OldestFirstThenPullsAndASecondPassPushesNothing) {
  TempDir dir;
  Server server({.invites = {"alice"}});
  Device laptop(server, 0, dir / "pass.db", "laptop");

  std::vector<ItemId> oldest_first;
  for (int n = 0; n < 501; ++n) {
    // One byte cannot number 501 items, so the count spills into the first byte: item 500 has last
    // byte 244 and first byte 1.
    auto item = id(static_cast<std::uint8_t>(n % 256), static_cast<std::uint8_t>(n / 256));
    ASSERT_TRUE(laptop.store.insert("pass", item, bytes(fmt::format("item {:03}", n))));
    // Age runs against both insertion order and item number, so a push in either of those orders
    // fails the comparison further down.
    oldest_first.insert(oldest_first.begin(), item);  // the last inserted is made the oldest
  }
  age_in_order(dir / "pass.db", oldest_first);

  auto first = laptop.sync("pass");
  ASSERT_TRUE(first) << chain_of(first);
  // Our own accepted changes come back in the pull; they change nothing but count as taken in.
  EXPECT_EQ(*first, (SyncReport{501, 0, 501}));
  EXPECT_EQ(laptop.store.count_dirty("pass"), 0u);
  auto requests = sync_requests(server, "pass");
  ASSERT_GE(requests.size(), 3u);
  // Each body, such as "item 007", is 8 bytes long: 500 items make 4000, and the one left over
  // makes 8.
  EXPECT_EQ(requests[0], "Push 500 4000");
  EXPECT_EQ(requests[1], "Push 1 8");
  EXPECT_EQ(requests[2], "Pull 0");
  // How many pages the pull takes is left open; it only matters that no push follows the first
  // pull.
  for (std::size_t n = 2; n < requests.size(); ++n) EXPECT_TRUE(requests[n].starts_with("Pull "));

  // The server numbered the changes in the order they went out.
  std::vector<ItemId> by_seq;
  // Reads the namespace again from the start over the bare connection, page by page, without
  // touching the store's cursor.
  for (std::uint64_t since = 0;;) {
    auto page = laptop.connection.pull("pass", since);
    ASSERT_TRUE(page);
    for (const auto& item : page->items) by_seq.push_back(item.id);
    since = page->seq;
    if (!page->more) break;
  }
  EXPECT_EQ(by_seq, oldest_first);

  auto before = sync_requests(server, "pass").size();
  auto second = laptop.sync("pass");
  ASSERT_TRUE(second) << chain_of(second);
  EXPECT_EQ(*second, (SyncReport{0, 0, 0}));
  auto again = sync_requests(server, "pass");
  ASSERT_EQ(again.size(), before + 1);
  EXPECT_TRUE(again.back().starts_with("Pull ")) << again.back();
  // The second pass starts from the saved cursor, so it does not fetch the 501 items again.
  EXPECT_NE(again.back(), "Pull 0");
}

TEST(SyncPass, TheLoserOfAnEditOnTwoDevicesKeepsItsVersionAsAConflict) {
  TempDir dir;
  Server server({.invites = {"alice", "alice"}});
  Device laptop(server, 0, dir / "laptop.db", "laptop");
  Device phone(server, 1, dir / "phone.db", "phone");

  ASSERT_TRUE(laptop.store.insert("notes", id(1), bytes("first")));
  ASSERT_TRUE(laptop.sync("notes"));
  auto fetched = phone.sync("notes");
  ASSERT_TRUE(fetched) << chain_of(fetched);
  // The phone now holds the item at the same revision as the laptop, which makes the two edits
  // below rivals.
  EXPECT_EQ(*fetched, (SyncReport{0, 0, 1}));

  // Both edits are made before either device syncs. The laptop syncs first and wins.
  const std::pair<Device*, const char*> edits[] = {{&laptop, "laptop's edit"},
                                                   {&phone, "phone's edit"}};
  for (auto [device, text] : edits) {
    auto read = value_of(device->store.get("notes", id(1)));
    ASSERT_TRUE(read);
    ASSERT_EQ(device->store.update("notes", id(1), bytes(text), read->version),
              (UpdateOutcome{UpdateOutcome::Updated{read->version + 1}}));
  }
  auto won = laptop.sync("notes");
  ASSERT_TRUE(won) << chain_of(won);
  EXPECT_EQ(won->pushed, 1u);

  auto lost = phone.sync("notes");
  ASSERT_TRUE(lost) << chain_of(lost);
  EXPECT_EQ(lost->conflicts, 1u);
  // A refused change is counted as a conflict and not as pushed.
  EXPECT_EQ(lost->pushed, 0u);
  auto conflicts = value_of(phone.store.conflicts("notes"));
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].item_id, id(1));
  EXPECT_FALSE(conflicts[0].deleted);
  EXPECT_EQ(conflicts[0].body, bytes("phone's edit"));
  // The server's item takes the place of the phone's in the store and is clean, so the losing text
  // cannot be pushed later by accident. It lives on in the conflicts table.
  auto kept = value_of(phone.store.get("notes", id(1)));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, bytes("laptop's edit"));
  EXPECT_FALSE(kept->dirty);
  EXPECT_EQ(kept->device, "alice/laptop");
  // Revision 1 was the first insert and revision 2 the laptop's edit; the phone's refused edit got
  // none.
  EXPECT_EQ(sqlite3_cli(dir / "phone.db", "SELECT dirty, rev FROM items"), "0|2\n");

  EXPECT_EQ(phone.sync("notes"), (SyncReport{0, 0, 0}));
  // A further pass neither repeats the conflict nor clears it away.
  EXPECT_EQ(value_of(phone.store.conflicts("notes")).size(), 1u);
}

TEST(SyncPass, BatchesHoldAtMost8MiBOfBodies) {
  struct Case {
    std::string ns;
    std::vector<std::size_t> bodies;  // oldest first
    std::vector<std::string> pushes;
  };
  // In the first case 5 + 3 MiB is exactly 8388608 bytes and goes as one push, leaving 1 MiB for
  // the next. In the second the sum is 8388609, one byte over, so the batch closes after the first
  // item.
  const Case cases[] = {
      // Exactly 8 MiB fits one batch.
      {"exact", {5 * kMiB, 3 * kMiB, 1 * kMiB}, {"Push 2 8388608", "Push 1 1048576"}},
      {"one-too-many", {5 * kMiB, 3 * kMiB + 1}, {"Push 1 5242880", "Push 1 3145729"}},
      // A body above the limit goes alone, and the next one does not join it.
      {"oversized", {9 * kMiB, 1}, {"Push 1 9437184", "Push 1 1"}},
  };
  TempDir dir;
  Server server({.invites = {"alice"}});
  Device laptop(server, 0, dir / "clips.db", "laptop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    std::vector<ItemId> items;
    for (std::size_t n = 0; n < c.bodies.size(); ++n) {
      items.push_back(id(static_cast<std::uint8_t>(n + 1)));
      ASSERT_TRUE(laptop.store.insert(c.ns, items.back(), Bytes(c.bodies[n], 0x5a)));
    }
    // The sizes are meant to be sent in the order listed, so the times must be set before the
    // sync.
    age_in_order(dir / "clips.db", items);
    auto report = laptop.sync(c.ns);
    ASSERT_TRUE(report) << chain_of(report);
    EXPECT_EQ(report->pushed, c.bodies.size());
    auto requests = sync_requests(server, c.ns);
    // One pull is expected at the end. A second one would stay in the list and fail the
    // comparison.
    requests.pop_back();  // the pull
    EXPECT_EQ(requests, c.pushes);
  }
}

// SQLite integers are signed 64-bit numbers, so 2^63 is the first value that cannot be stored. It
// has to be refused before anything from that answer is written.
TEST(SyncPass, NumbersBeyondTheSignedRangeStopThePassAndKeepTheStore) {
  // Builds an item as the server would send it, with the body "hi" in hex. Only the revision and
  // the sequence number vary.
  auto item = [](std::uint64_t rev, std::uint64_t seq) {
    return json{{"id", {{"hex", to_string(id(1))}}},
                {"rev", rev},
                {"seq", seq},
                {"deleted", false},
                {"body", {{"hex", "6869"}}},
                {"modified", 5},
                {"device", "bob/phone"}};
  };
  struct Case {
    std::string what;
    bool dirty;  // whether the store holds a change to push
    json answer;
    std::vector<std::string> requests;
  };
  auto pushed = [](json result) {
    return json{{"kind", "PushResults"}, {"results", json::array({std::move(result)})}};
  };
  // The number sits in a different place each time: the page's cursor, an accepted revision, and
  // the revision inside a conflicting item. In the first case the item itself is in range, and yet
  // it must not be stored, as the page is taken in whole or not at all.
  const Case cases[] = {
      {"pulled page's seq",
       false,
       json{{"kind", "Items"},
            {"items", json::array({item(1, 1)})},
            {"seq", kTooLarge},
            {"more", false}},
       {"Pull"}},
      {"accepted revision",
       true,
       pushed(json{{"kind", "Accepted"}, {"rev", kTooLarge}, {"seq", 1}}),
       {"Push"}},
      {"conflicting item's revision",
       true,
       pushed(json{{"kind", "Conflict"}, {"item", item(kTooLarge, 1)}}),
       {"Push"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LocalStore store = open_store(dir / "notes.db");
    // An empty page moves the cursor to 7, so that an untouched cursor can be told from one that
    // was reset to 0.
    ASSERT_TRUE(store.apply_pulled("notes", {}, 7));
    if (c.dirty) {
      ASSERT_TRUE(store.insert("notes", id(1), bytes("mine")));
    }
    // Copies the rows of both tables as text. The dirty row has to come out the same, still
    // waiting to be pushed.
    auto before = sqlite3_cli(dir / "notes.db", "SELECT * FROM items; SELECT * FROM conflicts");

    tovarn::testing::ScriptedServer server(
        {{"hello", {{"kind", "Welcome"}, {"who", "alice/laptop"}}}, {"replies", {c.answer}}});
    ASSERT_TRUE(server.started());
    auto key = proto::DeviceKey::generate();
    ASSERT_TRUE(key);
    auto connection = connect(server.address(), *key, server.public_key());
    auto report = sync_namespace(connection, store, "notes");
    EXPECT_EQ(chain_of(report), "server sent a revision or seq out of range: 9223372036854775808");
    EXPECT_EQ(store.last_seq("notes"), 7u);
    EXPECT_EQ(sqlite3_cli(dir / "notes.db", "SELECT * FROM items; SELECT * FROM conflicts"),
              before);
    { auto dropped = std::move(connection); }
    // A single request was made: after a bad answer to the push, the pass does not go on to pull.
    EXPECT_EQ(server.requests(), c.requests);
  }
}

// If the pass trusted the word "more" alone, it would ask for the same page without end.
TEST(SyncPass, AServerThatSaysMoreWithoutMovingItsCursorEndsThePass) {
  TempDir dir;
  Server server({.invites = {"alice"}, .faults = {"more-without-advance"}});
  Device laptop(server, 0, dir / "notes.db", "laptop");
  ASSERT_TRUE(laptop.store.insert("notes", id(1), bytes("mine")));

  auto report = laptop.sync("notes");
  EXPECT_EQ(chain_of(report),
            "unexpected response: expected the cursor to advance while more items remain");
  ASSERT_FALSE(report);
  // The error is of the client's kind, because the answer broke the protocol and the local store
  // is not at fault.
  EXPECT_TRUE(report.error().is<SyncError::Client>());
  // The push went through; the page was not taken in.
  EXPECT_EQ(laptop.store.count_dirty("notes"), 0u);
  EXPECT_EQ(laptop.store.last_seq("notes"), 0u);
  // One pull and no repeat. The cursor stays at 0, so the next pass asks for the page again.
  EXPECT_EQ(sync_requests(server, "notes"), (std::vector<std::string>{"Push 1 4", "Pull 0"}));
}

TEST(SyncPass, SharedNamespacesAreKeptLocallyUnderTheirNameWithShared) {
  TempDir dir;
  Server server({.invites = {"alice", "bob"}});
  Device alice(server, 0, dir / "alice.db", "laptop");
  Device bob(server, 1, dir / "bob.db", "phone");
  // The local name "pass-shared" and the server's name "pass" differ; the flag is what sends the
  // requests to the shared namespace.
  const RemoteNamespace shared{true, "pass"};

  ASSERT_TRUE(alice.store.insert("pass-shared", id(1), bytes("for everyone")));
  ASSERT_TRUE(alice.store.insert("pass", id(2), bytes("alice's own")));
  auto pushed = sync_round(alice.connection, alice.store, "pass-shared", shared);
  ASSERT_TRUE(pushed) << chain_of(pushed);
  EXPECT_EQ(pushed->pushed, 1u);
  ASSERT_TRUE(alice.sync("pass"));
  // "for everyone" has 12 bytes and "alice's own" has 11. Both pulls start at 0, so the shared and
  // the private namespace keep separate cursors although the server's name is the same.
  EXPECT_EQ(sync_requests(server, "pass"),
            (std::vector<std::string>{"PushShared 1 12", "PullShared 0", "Push 1 11", "Pull 0"}));

  auto shared_pull = sync_round(bob.connection, bob.store, "pass-shared", shared);
  ASSERT_TRUE(shared_pull) << chain_of(shared_pull);
  EXPECT_EQ(*shared_pull, (SyncReport{0, 0, 1}));
  auto got = value_of(bob.store.list("pass-shared"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, bytes("for everyone"));
  EXPECT_EQ(got[0].device, "alice/laptop");
  // Bob's own "pass" stays empty: alice's private item does not reach him, and the shared one is
  // not filed under the private name.
  EXPECT_EQ(bob.sync("pass"), (SyncReport{0, 0, 0}));
  EXPECT_TRUE(value_of(bob.store.list("pass")).empty());
}

TEST(SyncPass, RefusedNamespacesSendNothing) {
  struct Case {
    std::string local;
    RemoteNamespace remote;
    std::string text;
  };
  // Either name can be the bad one, and the text quotes the one at fault. In the last case both
  // are bad and the local one is named.
  const Case cases[] = {
      {"Pass", {false, "pass"}, "\"Pass\""},
      {"pass-shared", {true, "Pass"}, "\"Pass\""},
      {"", {false, "pass"}, "\"\""},
      // The local name is checked first.
      {"x y", {false, "A"}, "\"x y\""},
  };
  TempDir dir;
  Server server({.invites = {"alice"}});
  Device laptop(server, 0, dir / "pass.db", "laptop");
  // A dirty change is waiting, so a pass that got past the name check would have something to
  // push.
  ASSERT_TRUE(laptop.store.insert("pass", id(1), bytes("waits")));
  for (const auto& c : cases) {
    auto report = sync_round(laptop.connection, laptop.store, c.local, c.remote);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().is<SyncError::InvalidNamespace>());
    EXPECT_EQ(chain_of(report), fmt::format("invalid namespace {}: use 1 to 64 characters out of "
                                            "a-z, 0-9, - and _",
                                            c.text));
  }
  // The whole log is searched, not one namespace, because a request sent under a bad name would be
  // filed under that name.
  for (const auto& e : server.log()) {
    std::string kind = e["kind"];
    EXPECT_FALSE(kind.starts_with("Push") || kind.starts_with("Pull")) << e.dump();
  }
}

TEST(SyncPass, AFailedRequestStopsThePassAndKeepsWhatWasRecorded) {
  struct Case {
    std::string fault;
    std::uint64_t dirty_after;
    std::vector<std::string> requests;
  };
  // With the push refused, the change stays dirty and no pull follows. With the pull refused, the
  // push of 5 bytes had already been answered and recorded, so nothing is dirty and the next pass
  // need not send it again.
  const Case cases[] = {
      {"refuse=Push", 1, {}},  // a refused push is not logged with its counts
      {"refuse=Pull", 0, {"Push 1 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    Server server({.invites = {"alice"}, .faults = {c.fault}});
    Device laptop(server, 0, dir / "pass.db", "laptop");
    ASSERT_TRUE(laptop.store.insert("pass", id(1), bytes("waits")));
    auto report = laptop.sync("pass");
    EXPECT_EQ(chain_of(report), "server error: refused by the test server's fault switch");
    EXPECT_EQ(laptop.store.count_dirty("pass"), c.dirty_after);
    // In neither case was a page taken in, so the cursor has not moved.
    EXPECT_EQ(laptop.store.last_seq("pass"), 0u);
    EXPECT_EQ(sync_requests(server, "pass"), c.requests);
  }
}

}  // namespace
}  // namespace tovarn::sync
