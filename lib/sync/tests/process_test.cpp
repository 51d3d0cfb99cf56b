// Several processes on one store file: writers wait for each other instead of failing, and a
// process killed inside a transaction leaves nothing half-written.

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>

#include "fixture.hpp"

namespace tovarn::sync {
namespace {
using namespace testing;
using Clock = std::chrono::steady_clock;

// A forked child that runs `body` and exits with its result; it reports through its status
// because test assertions do not cross the fork.
class Child {
 public:
  explicit Child(const std::function<bool(int ready_fd)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::_exit(body(fds[1]) ? 0 : 1);
    }
    ::close(fds[1]);
    ready_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(ready_);
  }
  // Blocks until the child writes its ready byte.
  bool ready() const {
    char c;
    return ::read(ready_, &c, 1) == 1;
  }
  void kill() const { ::kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
};

void signal_ready(int fd) {
  char c = 1;
  (void)!::write(fd, &c, 1);
}

bool report(const char* what, const SyncError& e) {
  std::fprintf(stderr, "%s: %s\n", what, base::error_chain(e).c_str());
  return false;
}

TEST(Processes, ConcurrentWritersWaitInsteadOfFailing) {
  TempDir dir;
  auto path = dir / "notes.db";
  { auto created = open_store(path); }
  constexpr int kItems = 150;
  auto writer = [&](std::uint8_t who) {
    return [&, who](int ready_fd) {
      auto store = LocalStore::open(path);
      if (!store) return report("open", store.error());
      signal_ready(ready_fd);
      for (std::uint8_t n = 0; n < kItems; ++n) {
        if (auto r = store->insert("notes", id(n, who), Bytes(512, n)); !r)
          return report("insert", r.error());
        auto u = store->update("notes", id(n, who), Bytes(512, who), 1);
        if (!u) return report("update", u.error());
        if (*u != UpdateOutcome{UpdateOutcome::Updated{2}}) return false;
        std::vector<Item> page{Item{id(n, 9), 1, 1, false, Bytes{n}, 1, "x/y"}};
        if (auto p = store->apply_pulled("notes", page, n); !p) return report("pull", p.error());
      }
      return true;
    };
  };
  Child a(writer(1)), b(writer(2));
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  int status_a = a.wait(), status_b = b.wait();
  EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0);
  EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0);
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*), sum(version) FROM items WHERE dirty = 1"),
            std::to_string(2 * kItems) + "|" + std::to_string(4 * kItems) + "\n");
}

TEST(Processes, WriterWaitsForAnotherProcesssTransaction) {
  TempDir dir;
  auto path = dir / "pass.db";
  auto store = open_store(path);
  // The other process holds the write lock for most of a second, well within the busy timeout.
  Child holder([&](int ready_fd) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    if (sqlite3_exec(db,
                     "BEGIN IMMEDIATE; INSERT INTO items VALUES ('pass', "
                     "X'000000000000000000000000000000ff', 0, 0, X'', 0, 1, 1, '')",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    signal_ready(ready_fd);
    ::usleep(800 * 1000);
    bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  });
  ASSERT_TRUE(holder.ready());
  auto r = store.insert("pass", id(1), bytes("waited"));
  EXPECT_TRUE(r) << debug_string(r.error());
  auto items = store.list("pass");
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 2u);  // the holder's row is committed before ours went in
  int status = holder.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Processes, KilledInsideATransactionLeavesNoPartialRows) {
  TempDir dir;
  auto path = dir / "clips.db";
  { auto created = open_store(path); }

  // Killed between its statements: nothing of the transaction survives.
  {
    Child child([&](int ready_fd) {
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
      sqlite3_exec(db,
                   "BEGIN IMMEDIATE; INSERT INTO items VALUES ('clips', zeroblob(16), 0, 0, "
                   "X'01', 0, 1, 1, ''); INSERT INTO cursors VALUES ('clips', 9);",
                   nullptr, nullptr, nullptr);
      signal_ready(ready_fd);
      ::pause();
      return true;
    });
    ASSERT_TRUE(child.ready());
    child.kill();
    child.wait();
    auto store = open_store(path);
    EXPECT_EQ(store.list("clips"), std::vector<StoredItem>{});
    EXPECT_EQ(store.last_seq("clips"), 0u);
  }

  // Killed while a large page is being taken in: all of it or none of it.
  constexpr std::size_t kPage = 2000;
  Child child([&](int ready_fd) {
    auto store = LocalStore::open(path);
    if (!store) return false;
    std::vector<Item> page;
    for (std::size_t n = 0; n < kPage; ++n) {
      page.push_back(Item{id(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)), 1, 1,
                          false, Bytes(4096, 7), 1, "a/b"});
    }
    signal_ready(ready_fd);
    return static_cast<bool>(store->apply_pulled("clips", page, 42));
  });
  ASSERT_TRUE(child.ready());
  // Pages spilling into the log show the transaction under way.
  auto wal = fs::path(path.string() + "-wal");
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    std::error_code ec;
    if (fs::file_size(wal, ec) > 256 * 1024) break;
    ::usleep(500);
  }
  child.kill();
  child.wait();
  auto store = open_store(path);
  auto items = store.list("clips");
  ASSERT_TRUE(items) << debug_string(items.error());
  auto seq = store.last_seq("clips");
  ASSERT_TRUE(seq);
  if (items->empty()) {
    EXPECT_EQ(*seq, 0u);
  } else {
    EXPECT_EQ(items->size(), kPage);
    EXPECT_EQ(*seq, 42u);
  }
  EXPECT_TRUE(store.insert("clips", id(1, 0xee), bytes("still writable")));
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check"), "ok\n");
}

// Opening a second handle must not cost the first its locks: without them another process takes
// the file for unused, checkpoints and deletes the log, and the first handle's later commits
// land in a deleted file.
TEST(StoreAcrossProcesses, OpeningAnotherHandleKeepsTheFirstOnesCommitsVisible) {
  TempDir dir;
  const auto path = dir / "clips.db";
  auto first = open_store(path);
  ASSERT_TRUE(first.insert("clips", id(1), bytes("before")));
  { auto second = open_store(path); }
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM items"), "1\n");
  ASSERT_TRUE(first.insert("clips", id(2), bytes("after")));
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM items"), "2\n");
  EXPECT_TRUE(fs::exists(path.string() + "-wal"));
}

}  // namespace
}  // namespace tovarn::sync
