// The notes round and the inbox round against the test server on loopback: addresses, keeping and
// dropping the connection, which namespaces go to the server, and what an inbox round reports.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "devices.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/notes/inbox.hpp"
#include "tovarn/notes/worker.hpp"

namespace tovarn::notes {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the type's own namespace
// and not in the unnamed one below. The numbers are pushed, conflicts and pulled, in the order
// that synced() takes them.
inline void PrintTo(const NotesSyncOutcome& o, std::ostream* os) {
  *os << std::visit(base::Overloaded{
                        [](const NotesSyncOutcome::NotSetUp&) { return std::string("NotSetUp"); },
                        [](const NotesSyncOutcome::Synced& v) {
                          return "Synced {" + std::to_string(v.report.pushed) + ", " +
                                 std::to_string(v.report.conflicts) + ", " +
                                 std::to_string(v.report.pulled) + "}";
                        },
                        [](const NotesSyncOutcome::Failed& v) { return "Failed(" + v.text + ")"; },
                    },
                    o.kind);
}

// Prints how many shared keys there are, not the keys. Two reports with different keys can
// therefore print alike and still compare unequal.
inline void PrintTo(const InboxReport& r, std::ostream* os) {
  *os << std::visit(base::Overloaded{
                        [](const InboxReport::NotSetUp&) { return std::string("NotSetUp"); },
                        [](const InboxReport::Synced& v) {
                          return "Synced {" + std::to_string(v.shared_keys.size()) + " keys, " +
                                 std::to_string(v.items) + " items}";
                        },
                        [](const InboxReport::Failed& v) { return "Failed(" + v.text + ")"; },
                    },
                    r.kind);
}

namespace {

using namespace testing;
using Outcome = NotesSyncOutcome;

Outcome synced(std::uint64_t pushed, std::uint64_t conflicts, std::uint64_t pulled) {
  return Outcome::Synced{{pushed, conflicts, pulled}};
}

// Too short to be a real sealed body, yet the rounds below succeed with it: they carry bodies
// without opening them.
const std::vector<std::uint8_t> kBody = {0x80, 1, 2, 3};

TEST(NotesSync, WithoutAnAddressNobodyIsContacted) {
  // The server runs although the device has no address for it, so the empty log below shows that
  // no request was made. The note inserted next gives a round something to push.
  TestServer server({.invites = {"alice"}});
  Device device;
  ASSERT_TRUE(device.store.insert("notes", new_id(), kBody));
  EXPECT_EQ(worker::sync_once(device.dirs, device.db), Outcome::NotSetUp{});
  EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot), Outcome::NotSetUp{});
  EXPECT_EQ(inbox::sync(device.dirs, device.store, device.slot), InboxReport::NotSetUp{});
  // Without an address the round stops early: no connection is made and no device key is written.
  EXPECT_FALSE(device.slot);
  EXPECT_FALSE(fs::exists(device.dirs.config / "device.key"));
  EXPECT_EQ(server.log(), std::vector<nlohmann::json>{});

  // A connection already held is kept for the day the address comes back.
  device.join(server, 0, "laptop");
  // The note inserted before joining goes out now. It also counts as pulled, because the round
  // gets its own push back from the server.
  EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot), synced(1, 0, 1));
  fs::remove(device.dirs.config / "server.addr");
  EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot), Outcome::NotSetUp{});
  EXPECT_EQ(inbox::sync(device.dirs, device.store, device.slot), InboxReport::NotSetUp{});
  EXPECT_TRUE(device.slot);

  // An address that cannot be read is a failure, not a missing address.
  fs::create_directory(device.dirs.config / "server.addr");
  // A directory in the file's place makes reading fail whoever runs the test; removed permissions
  // would not stop root.
  const std::string unreadable = (device.dirs.config / "server.addr").string() + ": Is a directory";
  EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot),
            Outcome::Failed{unreadable});
  EXPECT_EQ(inbox::sync(device.dirs, device.store, device.slot), InboxReport::Failed{unreadable});
  EXPECT_EQ(worker::sync_once(device.dirs, device.db), Outcome::Failed{unreadable});
  // The failure came before any server step, so the held connection stays.
  EXPECT_TRUE(device.slot);
}

TEST(NotesSync, OnceSendsOnlyThePrivateNotes) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  for (const char* ns : {"notes", "notes-shared", "inbox"})
    ASSERT_TRUE(device.store.insert(ns, new_id(), kBody));

  // sync_once opens the database by its path and sends only the "notes" namespace. The other two
  // items stay dirty, which is read back from the file with the sqlite3 tool instead of through
  // the store.
  EXPECT_EQ(worker::sync_once(device.dirs, device.db), synced(1, 0, 1));
  EXPECT_EQ(sqlite3_cli(device.db, "select namespace, dirty from items order by namespace"),
            "inbox|1\nnotes|0\nnotes-shared|1\n");
  for (const auto& e : server.log()) {
    // Some requests carry no namespace, so only those that do are compared.
    if (e.contains("namespace")) {
      EXPECT_EQ(e["namespace"], "notes") << e.dump();
    }
  }
  EXPECT_EQ(requests(server, "PushShared", "notes"), 0u);

  // Nothing is pushed or pulled a second time, although this call makes a new connection.
  EXPECT_EQ(worker::sync_once(device.dirs, device.db), synced(0, 0, 0));
  EXPECT_EQ(greetings(server), 2u);  // each call its own connection
}

TEST(NotesSync, OnceReportsAStoreThatDoesNotOpen) {
  TempDir temp;
  const client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  // Two paths that SQLite cannot open: one is a directory, the other lies in a directory that does
  // not exist. SQLite creates a missing file but not its parent. No address is set up here either,
  // so getting Failed instead of NotSetUp shows that the database is opened before the address is
  // looked at.
  fs::create_directories(dirs.data / "notes.db");
  for (const auto& db : {dirs.data / "notes.db", temp / "missing" / "notes.db"}) {
    SCOPED_TRACE(db);
    EXPECT_EQ(worker::sync_once(dirs, db),
              Outcome::Failed{"local database error: unable to open database file"});
  }
}

// Both rounds keep their connection until a server step fails, then connect afresh.
TEST(NotesSync, KeepsTheConnectionUntilAStepFails) {
  struct Case {
    const char* fault;
    std::string expected;
  };
  // In the first case the connection itself breaks; in the second the server still answers, but
  // with an error. Both must empty the slot.
  const std::vector<Case> cases = {
      {"drop-before-reply=Pull", "the server closed the connection"},
      {"refuse=Push", "server error: refused by the test server's fault switch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TestServer server({.invites = {"alice"}});
    Device device;
    device.join(server, 0, "laptop");

    // Two rounds share one greeting, so the slot is filled and in use before the fault is switched
    // on.
    EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot), synced(0, 0, 0));
    EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot), synced(0, 0, 0));
    EXPECT_EQ(greetings(server), 1u);

    // Without a dirty note no Push would be sent, and the fault on it would not be met.
    ASSERT_TRUE(device.store.insert("notes", new_id(), kBody));
    ASSERT_TRUE(server.admin({"faults", c.fault}));
    EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot),
              Outcome::Failed{c.expected});
    EXPECT_FALSE(device.slot);

    // With no fault named, the command clears the one set above.
    ASSERT_TRUE(server.admin({"faults"}));
    auto again = worker::sync_notes(device.dirs, device.store, device.slot);
    // The failed round may or may not have had its push accepted before it broke off, so the retry
    // may push 1 or 0. Either way the note comes back once and is no longer dirty.
    EXPECT_TRUE(again == synced(1, 0, 1) || again == synced(0, 0, 1))
        << ::testing::PrintToString(again);
    // If the count cannot be read, 99 makes the check fail instead of passing as zero.
    EXPECT_EQ(device.store.count_dirty("notes").value_or(99), 0u);
    EXPECT_EQ(greetings(server), 2u);
  }
}

TEST(NotesSync, ARefusedConnectLeavesTheSlotEmpty) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  // The address file is still there, so both rounds get as far as connecting.
  server.stop();
  const std::string refused = "could not connect to " + server.address() + ": Connection refused";
  EXPECT_EQ(worker::sync_notes(device.dirs, device.store, device.slot), Outcome::Failed{refused});
  EXPECT_EQ(inbox::sync(device.dirs, device.store, device.slot), InboxReport::Failed{refused});
  EXPECT_FALSE(device.slot);
}

TEST(InboxSync, ReportsTheSharedKeysAndTheItemsWaiting) {
  TestServer server({.invites = {"alice", "bob"}});
  Device alice, bob;
  alice.join(server, 0, "laptop");
  bob.join(server, 1, "phone");

  // Bob's own connection supplies the keys that alice's report is compared with.
  auto keys = bob.connect(server).shared_keys();
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(inbox::sync(alice.dirs, alice.store, alice.slot), (InboxReport::Synced{*keys, 0}));

  auto to_alice = bob.connect(server);
  std::vector<proto::ItemId> sent = {new_id(), new_id()};
  for (const auto& id : sent) ASSERT_TRUE(to_alice.send_to_inbox("alice", id, kBody));
  EXPECT_EQ(inbox::sync(alice.dirs, alice.store, alice.slot), (InboxReport::Synced{*keys, 2}));
  // The device column names the sender, not the receiver. Both rows read the same, so the query
  // needs no order.
  EXPECT_EQ(sqlite3_cli(alice.db, "select namespace, device, dirty from items"),
            "inbox|bob/phone|0\ninbox|bob/phone|0\n");

  // Filing deletes what it took; the round carries the deletion to the server.
  ASSERT_TRUE(alice.store.delete_item("inbox", sent[0]));
  // The count is of items still waiting, not of new arrivals: nothing was sent since the last
  // round, and it falls from 2 to 1 with the deletion.
  EXPECT_EQ(inbox::sync(alice.dirs, alice.store, alice.slot), (InboxReport::Synced{*keys, 1}));
  EXPECT_EQ(alice.store.count_dirty("inbox").value_or(99), 0u);

  // A newer shared key is reported with the older one.
  ASSERT_TRUE(server.admin({"add-shared-key"}));
  auto both = bob.connect(server).shared_keys();
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ(inbox::sync(alice.dirs, alice.store, alice.slot), (InboxReport::Synced{*both, 1}));
  // The other three greetings are bob's, one for each connect call.
  EXPECT_EQ(greetings(server), 4u);  // alice's slot connected once
  // One pull for each of alice's four rounds.
  EXPECT_EQ(requests(server, "Pull", "inbox"), 4u);
}

TEST(InboxSync, AFailedStepDropsTheConnection) {
  struct Case {
    const char* fault;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"refuse=Pull", "server error: refused by the test server's fault switch"},
      {"drop-before-reply=SharedKeys", "the server closed the connection"},
      {"refuse=SharedKeys", "server error: refused by the test server's fault switch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TestServer server({.invites = {"alice"}});
    Device device;
    device.join(server, 0, "laptop");
    // A good round first, so that the fault strikes a connection already held and the slot is seen
    // to go from full to empty.
    ASSERT_TRUE(inbox::sync(device.dirs, device.store, device.slot).is<InboxReport::Synced>());
    ASSERT_TRUE(device.slot);

    ASSERT_TRUE(server.admin({"faults", c.fault}));
    EXPECT_EQ(inbox::sync(device.dirs, device.store, device.slot), InboxReport::Failed{c.expected});
    EXPECT_FALSE(device.slot);

    ASSERT_TRUE(server.admin({"faults"}));
    EXPECT_TRUE(inbox::sync(device.dirs, device.store, device.slot).is<InboxReport::Synced>());
    // One connection before the fault and one after it: the retry needs no more than a fresh
    // connect.
    EXPECT_EQ(greetings(server), 2u);
  }
}

}  // namespace
}  // namespace tovarn::notes
