// Clip sync runs and the worker thread against the test server on loopback: addresses, pinning,
// keeping and dropping the connection, a clip rewritten on two devices, and the thread's reports.

#include "tovarn/clips/worker.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::clips {

inline void PrintTo(const ClipSyncStatus& s, std::ostream* os) {
  *os << std::visit(base::Overloaded{
                        [](const ClipSyncStatus::NoAddress&) { return std::string("NoAddress"); },
                        [](const ClipSyncStatus::Syncing&) { return std::string("Syncing"); },
                        [](const ClipSyncStatus::Synced& v) {
                          return "Synced {" + std::to_string(v.report.pushed) + ", " +
                                 std::to_string(v.report.conflicts) + ", " +
                                 std::to_string(v.report.pulled) + "}";
                        },
                        [](const ClipSyncStatus::Failed& v) { return "Failed(" + v.text + ")"; },
                    },
                    s.kind);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using Status = ClipSyncStatus;

Status synced(std::uint64_t pushed, std::uint64_t conflicts, std::uint64_t pulled) {
  return Status::Synced{{pushed, conflicts, pulled}};
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sqlite3 program's answer to `sql` on `db`, as an independent reader of the store.
std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
  auto out = tovarn::testing::run_program({"sqlite3", db.string(), sql});
  EXPECT_TRUE(out.exited_zero) << "sqlite3 " << sql << ": " << out.text;
  return out.text;
}

// How many connections a known device opened (joining opens one as an unknown device).
std::size_t greetings(const TestServer& server) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == "Hello" && e["reply"] == "Welcome";
  return n;
}

// One device of alice's: its own profile, its server folder and its own handle on clips.db,
// with the worker's connection slot.
struct Device {
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  sync::LocalStore store = open(dirs);
  std::optional<client::Connection> slot;

  static sync::LocalStore open(const client::ServerDirs& dirs) {
    EXPECT_TRUE(dirs.create_config_dir());
    EXPECT_TRUE(client::create_private_dir_all(dirs.data));
    auto store = open_store(dirs.data / "clips.db");
    if (!store) {
      ADD_FAILURE() << "open_store: " << base::error_chain(store.error());
      std::abort();
    }
    return std::move(*store);
  }

  // Joins with the server's invitation number `invite`: pins the key and writes server.addr.
  void join(const TestServer& server, std::size_t invite, std::string_view name) {
    auto code = proto::Invite::parse(server.info()["invites"][invite]["code"].get<std::string>());
    ASSERT_TRUE(code);
    auto joined = dirs.join(*code, name);
    ASSERT_TRUE(joined) << base::error_chain(joined.error());
  }

  Status run() { return worker::sync_clips(dirs, store, slot); }
};

vault::Keyring new_keyring() {
  auto ring = vault::Keyring::new_random();
  if (!ring) std::abort();
  return std::move(*ring);
}

ClipContent text(std::string_view s) {
  return content::Text{base::SecretString(s)};
}

// The texts of the clips that open, in display order.
std::vector<std::string> texts(sync::LocalStore& store, const vault::Keyring& keyring) {
  auto listed = list(store, keyring);
  EXPECT_TRUE(listed);
  std::vector<std::string> out;
  if (!listed) return out;
  EXPECT_EQ(listed->unreadable, 0u);
  for (const auto& c : listed->clips)
    if (auto t = std::get_if<content::Text>(&c.clip.content)) out.emplace_back(t->text.view());
  return out;
}

TEST(ClipSync, WithoutAnAddressNothingIsTried) {
  TestServer server({.invites = {"alice"}});
  Device device;
  for (int n = 0; n < 3; ++n) EXPECT_EQ(device.run(), Status::NoAddress{});
  EXPECT_FALSE(device.slot);
  EXPECT_FALSE(fs::exists(device.dirs.config / "device.key"));  // not even a key was needed
  EXPECT_EQ(server.log(), std::vector<nlohmann::json>{});

  // A connection already held stays for the day the address comes back.
  device.join(server, 0, "laptop");
  EXPECT_EQ(device.run(), synced(0, 0, 0));
  ASSERT_TRUE(device.slot);
  fs::remove(device.dirs.config / "server.addr");
  EXPECT_EQ(device.run(), Status::NoAddress{});
  EXPECT_TRUE(device.slot);
  EXPECT_EQ(greetings(server), 1u);

  // An address that cannot be read is a failure, not a missing address.
  fs::create_directory(device.dirs.config / "server.addr");
  EXPECT_EQ(device.run(),
            Status::Failed{(device.dirs.config / "server.addr").string() + ": Is a directory"});
  EXPECT_TRUE(device.slot);
}

TEST(ClipSync, TheFirstRunPinsAndAnotherKeyIsRefused) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  ASSERT_TRUE(device.dirs.unpin());

  EXPECT_EQ(device.run(), synced(0, 0, 0));
  EXPECT_EQ(read(device.dirs.config / "server.pub"), server.public_key() + "\n");
  ASSERT_TRUE(device.slot);

  // From now on the server presents another key: a fresh worker cannot connect, while the
  // connection made before goes on working.
  ASSERT_TRUE(server.admin({"faults", "other-key"}));
  std::optional<client::Connection> fresh;
  EXPECT_EQ(worker::sync_clips(device.dirs, device.store, fresh),
            Status::Failed{"server presented key " + server.info()["other_key"].get<std::string>() +
                           ", but " + server.public_key() + " is pinned for it"});
  EXPECT_FALSE(fresh);
  EXPECT_EQ(device.run(), synced(0, 0, 0));
  EXPECT_EQ(read(device.dirs.config / "server.pub"), server.public_key() + "\n");
}

TEST(ClipSync, KeepsTheConnectionUntilASyncFails) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  auto keyring = new_keyring();
  ASSERT_TRUE(add(device.store, keyring, text("one"), "laptop", 1000));

  // Our own accepted push comes back in the pull.
  EXPECT_EQ(device.run(), synced(1, 0, 1));
  EXPECT_EQ(device.run(), synced(0, 0, 0));
  EXPECT_EQ(greetings(server), 1u);

  ASSERT_TRUE(server.admin({"faults", "drop-before-reply=Pull"}));
  EXPECT_EQ(device.run(), Status::Failed{"the server closed the connection"});
  EXPECT_FALSE(device.slot);

  ASSERT_TRUE(server.admin({"faults"}));
  EXPECT_EQ(device.run(), synced(0, 0, 0));
  EXPECT_EQ(greetings(server), 2u);
}

TEST(ClipSync, ARefusedConnectReadsWithItsCause) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  server.stop();
  EXPECT_EQ(device.run(),
            Status::Failed{"could not connect to " + server.address() + ": Connection refused"});
  EXPECT_FALSE(device.slot);
}

TEST(ClipSync, AClipRewrittenOnTwoDevicesEndsAsTheVersionTheServerGotFirst) {
  TestServer server({.invites = {"alice", "alice"}});
  Device a, b;
  a.join(server, 0, "laptop");
  b.join(server, 1, "phone");
  auto keyring = new_keyring();  // the user's vault keyring, on both devices

  auto id = add(a.store, keyring, text("copied on A"), "laptop", 1000);
  ASSERT_TRUE(id);
  EXPECT_EQ(a.run(), synced(1, 0, 1));
  EXPECT_EQ(b.run(), synced(0, 0, 1));
  EXPECT_EQ(texts(b.store, keyring), std::vector<std::string>{"copied on A"});

  auto rewrite = [&](Device& d, std::string_view to) {
    auto listed = list(d.store, keyring);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->clips.size(), 1u);
    auto clip = listed->clips[0];
    EXPECT_EQ(clip.id, *id);
    clip.clip.content = text(to);
    ASSERT_TRUE(update(d.store, keyring, clip.id, clip.clip, clip.version));
  };
  rewrite(a, "rewritten on A");
  rewrite(b, "rewritten on B");

  EXPECT_EQ(a.run(), synced(1, 0, 1));
  // B's push is refused and the server's version is taken in its place.
  EXPECT_EQ(b.run(), synced(0, 1, 1));
  EXPECT_EQ(texts(b.store, keyring), std::vector<std::string>{"rewritten on A"});
  EXPECT_EQ(sqlite3_cli(b.dirs.data / "clips.db", "select count(*) from conflicts"), "1\n");

  auto settled = settle_conflicts(b.store);
  ASSERT_TRUE(settled);
  EXPECT_EQ(sqlite3_cli(b.dirs.data / "clips.db", "select count(*) from conflicts"), "0\n");
  EXPECT_EQ(b.run(), synced(0, 0, 0));
  EXPECT_EQ(a.run(), synced(0, 0, 0));
  EXPECT_EQ(texts(a.store, keyring), std::vector<std::string>{"rewritten on A"});
  EXPECT_EQ(texts(b.store, keyring), std::vector<std::string>{"rewritten on A"});
}

// The worker thread as the hub starts it, with its channels and a waker that counts.
struct Worker {
  base::Sender<base::Nudge> nudge;
  base::Receiver<Status> reports;
  std::atomic<int> wakes = 0;
  std::thread thread;

  Worker(const client::ServerDirs& dirs, const fs::path& db, std::chrono::milliseconds wait)
      : Worker(base::channel<base::Nudge>(), base::channel<Status>(), dirs, db, wait) {}

  // The next report; Failed("(none)") when none came within a generous time.
  Status next() {
    auto r = reports.recv_for(20s);
    return r ? *r : Status::Failed{"(none)"};
  }

  void join() {
    if (thread.joinable()) thread.join();
  }
  // A test that stopped early lets go of the worker first, so the join cannot wait for ever.
  ~Worker() {
    { base::Sender<base::Nudge> gone = std::move(nudge); }
    join();
  }

 private:
  Worker(std::pair<base::Sender<base::Nudge>, base::Receiver<base::Nudge>> nudges,
         std::pair<base::Sender<Status>, base::Receiver<Status>> out,
         const client::ServerDirs& dirs, const fs::path& db, std::chrono::milliseconds wait)
      : nudge(std::move(nudges.first)), reports(std::move(out.second)) {
    thread = std::thread(
        worker::clip_sync_worker, dirs, db, std::move(nudges.second), std::move(out.first),
        [this] { return ++wakes, true; }, wait);
  }
};

TEST(ClipSyncWorker, ReportsEachRunAndEndsWhenTheHubLetsGo) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  Worker running(device.dirs, device.dirs.data / "clips.db", 200ms);

  EXPECT_EQ(running.next(), Status::Syncing{});
  EXPECT_EQ(running.next(), synced(0, 0, 0));
  EXPECT_EQ(running.next(), Status::Syncing{});  // no nudge: the wait alone starts it
  EXPECT_EQ(running.next(), synced(0, 0, 0));

  // The hub writes through its own handle on clips.db and nudges; a run takes the clip along.
  auto keyring = new_keyring();
  ASSERT_TRUE(add(device.store, keyring, text("one"), "laptop", 1000));
  ASSERT_TRUE(running.nudge.send({}));
  bool pushed = false;
  for (int n = 0; n < 20 && !pushed; ++n) {
    auto s = running.next();
    pushed = s == synced(1, 0, 1);
    ASSERT_TRUE(pushed || s == Status::Syncing{} || s == synced(0, 0, 0))
        << ::testing::PrintToString(s);
  }
  EXPECT_TRUE(pushed);
  EXPECT_EQ(device.store.count_dirty(kNamespace).value_or(99), 0u);

  { base::Sender<base::Nudge> gone = std::move(running.nudge); }
  running.join();
  std::vector<Status> rest;
  while (auto s = running.reports.try_recv()) rest.push_back(*s);
  EXPECT_TRUE(running.reports.senders_gone());
  EXPECT_LE(rest.size(), 2u);  // at most the run that was under way
  EXPECT_EQ(greetings(server), 1u);
}

TEST(ClipSyncWorker, AStoreThatDoesNotOpenIsReportedOnceAndEndsTheWorker) {
  TempDir temp;
  const client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  fs::create_directories(temp / "data" / "servers" / "s" / "clips.db");
  for (const auto& db : {dirs.data / "clips.db", temp / "missing" / "clips.db"}) {
    SCOPED_TRACE(db);
    Worker running(dirs, db, 10min);
    EXPECT_EQ(running.next(), Status::Failed{"local database error: unable to open database file"});
    running.join();  // while the hub still holds the nudge sender
    EXPECT_EQ(running.reports.try_recv().error(), base::RecvError::Disconnected);
    EXPECT_EQ(running.wakes, 1);
  }
}

}  // namespace
}  // namespace tovarn::clips
