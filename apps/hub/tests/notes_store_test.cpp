// The sent-notes worker against the test server on loopback (its rhythm, nudges that pile up, how
// it ends, how the hub starts and replaces it), the one-shot notes sync with its log lines, and
// the older shared keyring the hub opens sent notes with.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/notes_store.hpp"
#include "tovarn/hub/quick_note_sync.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notes::InboxReport;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// An entry without a namespace reads as "" here instead of throwing, so entries of that kind with
// no namespace are counted when `ns` is empty.
std::size_t requests(const TestServer& server, std::string_view kind, std::string_view ns) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == kind && e.value("namespace", "") == ns;
  return n;
}

// Counts the Hellos that were answered with Welcome. The worker test uses it both as the sign that
// a round has begun and to show that later rounds greet no second time.
std::size_t greetings(const TestServer& server) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == "Hello" && e["reply"] == "Welcome";
  return n;
}

// Polls `done` for up to 20 seconds.
template <class F>
bool eventually(F done) {
  // The sleep sits in the loop's step, so the first check happens at once and a condition that
  // already holds costs no wait.
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (done()) return true;
  // One last check after the deadline, for a condition that came true during the final sleep.
  return done();
}

// One device of alice's with its server folders, not yet joined.
struct Device {
  // The order of these members matters: `dirs` is built from `temp`, and `db` from `dirs`.
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  fs::path db = dirs.data / "notes.db";

  // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
  // cannot be used in a constructor.
  Device() {
    EXPECT_TRUE(dirs.create_config_dir());
    EXPECT_TRUE(client::create_private_dir_all(dirs.data));
  }

  // A failed ASSERT leaves only this method: the calling test is marked failed but runs on.
  void join(const TestServer& server) {
    auto code = proto::Invite::parse(server.invite());
    ASSERT_TRUE(code);
    auto joined = dirs.join(*code, "laptop");
    ASSERT_TRUE(joined) << base::error_chain(joined.error());
  }

  // Opens a handle of its own on the database file that the sync under test is given, so a test
  // can add notes and see what became of them. A function that returns a value cannot use ASSERT,
  // hence the abort.
  sync::LocalStore store() {
    auto opened = sync::LocalStore::open(db);
    if (!opened) std::abort();
    return std::move(*opened);
  }
};

// The worker thread with its channels and a waker that counts, joinable for the test.
struct Worker {
  base::Sender<base::Nudge> nudge;
  base::Receiver<InboxReport> reports;
  std::atomic<int> wakes = 0;
  std::atomic<bool> loop_runs = true;
  std::thread thread;

  // Makes both channels and hands them to the private constructor, which splits them: the test
  // keeps the nudge sender and the report receiver, the thread gets the opposite ends.
  Worker(const Device& device, const fs::path& db, std::chrono::milliseconds wait)
      : Worker(base::channel<base::Nudge>(), base::channel<InboxReport>(), device.dirs, db, wait) {}

  // A timeout or a closed channel comes back as Failed "(none)", so a caller's comparison fails
  // with a readable value instead of reading an empty result.
  InboxReport next() {
    auto r = reports.recv_for(20s);
    return r ? *r : InboxReport::Failed{"(none)"};
  }
  // May be called again: several tests join early to look at what is left, and the destructor
  // joins once more.
  void join() {
    if (thread.joinable()) thread.join();
  }
  // The sender is moved into an inner scope so that it is gone before the join. As a member it
  // would outlive this body, and a worker waiting out its ten minutes for a nudge would hold up
  // the join.
  ~Worker() {
    { base::Sender<base::Nudge> gone = std::move(nudge); }
    join();
  }

 private:
  Worker(std::pair<base::Sender<base::Nudge>, base::Receiver<base::Nudge>> nudges,
         std::pair<base::Sender<InboxReport>, base::Receiver<InboxReport>> out,
         const client::ServerDirs& dirs, const fs::path& db, std::chrono::milliseconds wait)
      : nudge(std::move(nudges.first)), reports(std::move(out.second)) {
    // Started in the body, once the members its waker uses through `this` are initialized. The
    // channel ends are moved in, so they go when the thread is done, which the tests see as
    // `receiver_gone` or Disconnected. The waker counts first, then answers whether the loop still
    // runs; false ends the worker.
    thread = std::thread(
        worker::inbox_worker, dirs, db, std::move(nudges.second), std::move(out.first),
        [this] { return ++wakes, loop_runs.load(); }, wait);
  }
};

TEST(InboxWorker, NudgesDuringARoundMakeOneMoreRound) {
  TestServer server({.invites = {"alice"}, .faults = {"delay-ms=300"}});
  Device device;
  device.join(server);
  // With ten minutes between rounds, any round after the first within this test comes from a
  // nudge.
  Worker running(device, device.db, 10min);

  // The round is under way once it has been greeted: its pull and its key request each wait.
  ASSERT_TRUE(eventually([&] { return greetings(server) == 1; }));
  // All ten are sent while the first round is held up by the server's delay, so they must merge:
  // two reports, two pulls and two wakes in all, not eleven.
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(running.nudge.send({}));
  EXPECT_TRUE(running.next().is<InboxReport::Synced>());
  EXPECT_TRUE(running.next().is<InboxReport::Synced>());
  // Timeout, not Disconnected: no third round came, and the worker is still there waiting. The
  // pause also gives the second wake time to be counted before it is checked.
  EXPECT_EQ(running.reports.recv_for(1500ms).error(), base::RecvError::Timeout);
  EXPECT_EQ(requests(server, "Pull", "inbox"), 2u);
  EXPECT_EQ(running.wakes, 2);

  // Without a reader the next round's report has nowhere to go, and the worker ends.
  { auto gone = std::move(running.reports); }
  // The nudge still brings a whole round, hence the third pull below; the worker finds the reader
  // gone when it reports.
  ASSERT_TRUE(running.nudge.send({}));
  running.join();
  EXPECT_TRUE(running.nudge.receiver_gone());
  EXPECT_EQ(requests(server, "Pull", "inbox"), 3u);
  // Three rounds, one greeting: the connection is kept from round to round.
  EXPECT_EQ(greetings(server), 1u);
}

TEST(InboxWorker, RoundsFollowTheWaitWithoutAnAddressAndEndWithTheLoop) {
  TestServer server({.invites = {"alice"}});
  Device device;
  Worker running(device, device.db, 100ms);
  // Nobody nudges here, so the repeated reports come from the 100 ms wait alone.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(running.next(), InboxReport::NotSetUp{});
  EXPECT_EQ(server.log(), std::vector<nlohmann::json>{});

  // The worker learns of this from its waker's answer, so it still finishes a round, with its
  // report, before it ends.
  running.loop_runs = false;
  running.join();  // while the nudge sender is still held
  EXPECT_TRUE(running.nudge.receiver_gone());
  int wakes = running.wakes;
  // Rounds may have run between the third receive and the end, so their number is not fixed. Each
  // report has its wake: with two reports left over, the count must be 5.
  std::size_t left = 0;
  while (running.reports.try_recv()) ++left;
  EXPECT_EQ(static_cast<std::size_t>(wakes), 3 + left);
}

TEST(InboxWorker, AStoreThatDoesNotOpenIsReportedOnceAndEndsTheWorker) {
  Device device;
  // A directory named notes.db cannot be opened as a database file. The second path fails
  // differently, since its parent folder "no" does not exist; both must give the same report.
  fs::create_directories(device.temp / "elsewhere" / "notes.db");
  for (const auto& db : {device.temp / "elsewhere" / "notes.db", device.temp / "no" / "notes.db"}) {
    SCOPED_TRACE(db);
    Worker running(device, db, 10min);
    EXPECT_EQ(running.next(),
              InboxReport::Failed{"local database error: unable to open database file"});
    running.join();
    // Disconnected rather than empty: the worker sent nothing more and dropped its sender. Joining
    // first makes this and the wake count final.
    EXPECT_EQ(running.reports.try_recv().error(), base::RecvError::Disconnected);
    EXPECT_EQ(running.wakes, 1);
  }
}

TEST(StartInboxWorker, StartsAndReplacesTheWorker) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server);
  auto notes = worker::notes_db_path(2, device.dirs);
  EXPECT_EQ(notes.server, 2u);
  EXPECT_EQ(notes.notes_db, device.dirs.data / "notes.db");
  EXPECT_FALSE(notes.reports);
  EXPECT_FALSE(notes.nudge);
  fs::remove_all(device.dirs.config.parent_path());  // made again, private, by the start
  // Shared ownership, since the waker is copied into worker threads: a copy keeps the count alive
  // even past the end of this test.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  auto waker = [wakes] { return ++*wakes, true; };

  worker::start_inbox_worker(notes, waker);
  ASSERT_TRUE(notes.reports && notes.nudge);
  auto first = notes.reports->recv_for(20s);
  ASSERT_TRUE(first);
  // The folder is back but holds no address: nothing to sync with yet.
  EXPECT_EQ(*first, InboxReport::NotSetUp{});
  struct stat st {};
  ASSERT_EQ(::stat(device.dirs.config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The worker wakes the loop after it sent the report, so the wake can trail the receive.
  EXPECT_TRUE(eventually([&] { return *wakes == 1; }));

  // A second start drops the first worker's ends: that worker ends at its next report.
  auto old_nudge = *notes.nudge;
  // `old_nudge` is a copy of the first worker's sender, so replacing `notes.nudge` does not close
  // that channel. The first worker therefore stays waiting until it is nudged below and finds its
  // report has no reader.
  worker::start_inbox_worker(notes, waker);
  EXPECT_EQ(notes.reports->recv_for(20s),
            (base::Result<InboxReport, base::RecvError>(InboxReport{InboxReport::NotSetUp{}})));
  ASSERT_TRUE(old_nudge.send({}));
  EXPECT_TRUE(eventually([&] { return old_nudge.receiver_gone(); }));
  EXPECT_FALSE(notes.nudge->receiver_gone());
}

TEST(StartInboxWorker, AConfigFolderThatCannotBeMadeStartsNothing) {
  TempDir temp;
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the start tries to make folders beneath it.
  std::ofstream(temp / "config") << "a file where the folder should be";
  auto notes =
      worker::notes_db_path(0, client::Profile(temp / "config", temp / "data").server("s"));
  ::testing::internal::CaptureStderr();
  worker::start_inbox_worker(notes, [] { return true; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-hub: sent notes will not come: " +
                (temp / "config" / "servers" / "s").string() + ": Not a directory\n");
  EXPECT_FALSE(notes.reports);
  EXPECT_FALSE(notes.nudge);
}

TEST(QuickNoteSync, SaysOnlyWhatWentWrong) {
  TestServer server({.invites = {"alice"}});
  Device device;
  auto store = device.store();
  // Leaves one dirty note in the store, which the first sync must leave alone and the sync after
  // joining must push.
  ASSERT_TRUE(store.insert("notes", *proto::ItemId::random(), std::vector<std::uint8_t>{0x80}));

  auto sync_once = [&](const client::ServerDirs& dirs) {
    ::testing::internal::CaptureStderr();
    // The capture surrounds this call alone, so the strings compared below are the whole of what
    // it printed.
    quick_note::sync_once(dirs, device.db);
    return ::testing::internal::GetCapturedStderr();
  };
  // No address: nothing is said and nobody is contacted; the folder is made.
  fs::remove_all(device.dirs.config);
  EXPECT_EQ(sync_once(device.dirs), "");
  EXPECT_TRUE(fs::is_directory(device.dirs.config));
  EXPECT_EQ(server.log(), std::vector<nlohmann::json>{});

  device.join(server);
  EXPECT_EQ(sync_once(device.dirs), "");
  // The fallback of 99 makes a failed count differ from the expected number instead of passing as
  // zero.
  EXPECT_EQ(store.count_dirty("notes").value_or(99), 0u);
  EXPECT_EQ(requests(server, "Push", "notes"), 1u);

  auto blocked = device.dirs;
  std::ofstream(device.temp / "file") << "";
  // A path below a regular file: making the folder fails even for root, which a permission bit
  // would not ensure.
  blocked.config = device.temp / "file" / "s";
  EXPECT_EQ(sync_once(blocked), "tovarn-hub: could not sync the quick note: " +
                                    blocked.config.string() + ": Not a directory\n");

  ASSERT_TRUE(store.insert("notes", *proto::ItemId::random(), std::vector<std::uint8_t>{0x80}));
  server.stop();
  EXPECT_EQ(sync_once(device.dirs),
            "tovarn-hub: the quick note is saved on this device, not synced yet: could not "
            "connect to " +
                server.address() + ": Connection refused\n");
  // The failed sync leaves the note dirty, so it is still waiting to be pushed.
  EXPECT_EQ(store.count_dirty("notes").value_or(99), 1u);
}

TEST(QuickNoteSync, SpawnedSyncRunsOnItsOwn) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server);
  auto store = device.store();
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(store.insert("notes", *proto::ItemId::random(), std::vector<std::uint8_t>{0x80}));
    quick_note::spawn_sync(device.dirs, device.db);
  }
  EXPECT_TRUE(eventually([&] { return store.count_dirty("notes").value_or(99) == 0; }));
  // An early sync may push notes added for a later one, so the dirty count can reach zero before
  // all three have run. Each still pulls once, and three pulls show that none was skipped.
  EXPECT_TRUE(eventually([&] { return requests(server, "Pull", "notes") == 3; }));
}

// The death test's child becomes a user without room for one more process or thread.
void forbid_threads() {
  // Both the soft and the hard limit are zero. When root is dropped below, groups and group id go
  // before the user id, because giving up the user id first would take away the right to change
  // them.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::abort();
  // Root is not held to the limit: become nobody, dropping every capability.
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                           ::setresuid(65534, 65534, 65534) != 0))
    std::abort();
}

TEST(SpawnDeathTest, AThreadThatCannotStartEndsTheHub) {
  Device device;
  auto notes = worker::notes_db_path(0, device.dirs);
  // EXPECT_DEATH also matches this against the child's stderr, so a bare abort in the set-up does
  // not pass for the expected death.
  const char* said = "tovarn-hub: failed to spawn thread: Resource temporarily unavailable";
  EXPECT_DEATH(
      {
        forbid_threads();
        quick_note::spawn_sync(device.dirs, device.db);
      },
      said);
  EXPECT_DEATH(
      {
        // The worker's folders stay the child's own, so only the thread is refused.
        if (::geteuid() == 0) {
          // Must come before `forbid_threads`, while the child is still root and may give files
          // away. The iterator does not yield the top folder itself, so that is changed
          // separately.
          for (const auto& e : fs::recursive_directory_iterator(device.temp.path()))
            if (::chown(e.path().c_str(), 65534, 65534) != 0) std::abort();
          if (::chown(device.temp.path().c_str(), 65534, 65534) != 0) std::abort();
        }
        forbid_threads();
        worker::start_inbox_worker(notes, [] { return true; });
      },
      said);
}

// Keys made here differ in their first byte alone, so two are equal exactly when their `fill` is.
vault::Key key_of(std::uint8_t fill) {
  vault::Key key;
  key.mut()[0] = fill;
  return key;
}

// Generations 1 to `count`, each key told apart by `fill` and its generation.
vault::Keyring keyring_of(std::uint32_t count, std::uint8_t fill) {
  vault::Keyring ring(key_of(fill));
  // `keyring_of(2, 10)` holds keys with first bytes 10 and 12: the first takes `fill` itself,
  // later ones `fill + g`, cut to one byte.
  for (std::uint32_t g = 2; g <= count; ++g)
    ring = *ring.with_new_key(key_of(static_cast<std::uint8_t>(fill + g)));
  return ring;
}

std::vector<proto::SharedKey> server_keys(const vault::Keyring& ring) {
  std::vector<proto::SharedKey> keys;
  for (const auto& k : ring.keys()) keys.push_back({k.generation, k.key});
  return keys;
}

TEST(OldSharedKey, TheReportedKeysComeFirstThenTheKeptFile) {
  TempDir temp;
  const auto file = temp / "shared.keys";
  // The three rings have different first bytes (1; 10 and 12; 20), so a comparison tells which
  // source an answer came from.
  const auto vault_ring = keyring_of(1, 1);
  const auto reported = keyring_of(2, 10);
  const auto kept = keyring_of(1, 20);

  const std::string does_not_read = "the old shared key kept on this device does not read: ";
  auto missing = worker::old_shared_key({}, file, vault_ring);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            does_not_read + "could not access " + file.string() + ": No such file or directory");

  ASSERT_TRUE(vault::shared::write_keys_file(file, vault_ring, kept));
  EXPECT_EQ(worker::old_shared_key({}, file, vault_ring), kept);
  // The kept file is readable at this point, yet the reported keys win.
  EXPECT_EQ(worker::old_shared_key(server_keys(reported), file, vault_ring), reported);

  // The file was written under the ring filled with 1; with another vault's ring it must not read,
  // and the error names the file.
  auto other_vault = worker::old_shared_key({}, file, keyring_of(1, 2));
  ASSERT_FALSE(other_vault);
  EXPECT_TRUE(other_vault.error().starts_with(does_not_read)) << other_vault.error();
  EXPECT_NE(other_vault.error().find(file.string()), std::string::npos) << other_vault.error();

  auto descending = server_keys(reported);
  // Now generation 2 comes before 1. The good file is still there, but a bad report is an error of
  // its own and does not fall back to it, as the missing prefix shows.
  std::swap(descending[0], descending[1]);
  auto refused = worker::old_shared_key(descending, file, vault_ring);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().ends_with("the server's shared keys are not generations ascending from 1"))
      << refused.error();
  EXPECT_FALSE(refused.error().starts_with(does_not_read));
}

}  // namespace
}  // namespace tovarn::hub
