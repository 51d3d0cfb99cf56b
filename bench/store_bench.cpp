// The record store's operations on 10 000 items of 1 KiB, each measured against the same SQL on
// a bare SQLite connection with the same pragmas in the same run: insert (one autocommit
// statement each), list, versioned update (one immediate transaction each) and marking pushed
// rows synced (batches of 500 answers, one transaction each). The ratio store / bare is printed
// at the end; the store should stay close to 1.
//
// Files go to $TOVARN_BENCH_DIR, else the system's temporary folder (synchronous FULL makes
// every commit wait for the disk there, as it does for users).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "must.hpp"
#include "store_files.hpp"
#include "tovarn/sync/store.hpp"

namespace {

namespace fs = std::filesystem;
using tovarn::proto::ItemId;
using tovarn::sync::LocalStore;
using Bytes = std::vector<std::uint8_t>;

constexpr int kItems = 10000;
constexpr std::size_t kBodyLen = 1024;
// kItems must stay a multiple of this, since the inner loops run to start + kBatch without a
// clamp: 10000 / 500 gives 20 full batches.
constexpr std::size_t kBatch = 500;
constexpr const char* kNs = "pass";

using tovarn::bench::bench_dir;
using tovarn::bench::die;
using tovarn::bench::fresh_file;
using tovarn::bench::item_id;
using tovarn::bench::must;

// One buffer that lives until the program ends, so the bare side can bind it with SQLITE_STATIC
// and SQLite reads it in place.
const Bytes& body() {
  static Bytes b(kBodyLen, 0xa5);
  return b;
}

LocalStore open_store(const fs::path& path) {
  return must(LocalStore::open(path), "open");
}

void fill(LocalStore& store) {
  for (int n = 0; n < kItems; ++n) must(store.insert(kNs, item_id(n), body()), "insert");
}

// The bare side: one connection set up as the store sets up its own, statements prepared once.
class Bare {
 public:
  explicit Bare(const fs::path& path) {
    // Let the store create the schema, so both sides write the same tables.
    { auto created = open_store(path); }
    // The store above is closed at the end of its block, so the file exists by now.
    // SQLITE_OPEN_CREATE is left out, so a missing file is an error and not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      die("bare open");
    }
    // Waits up to 5 s for a lock held by another connection, as can happen when
    // BM_MarkSynced_Store opens this class beside a live store.
    sqlite3_busy_timeout(db_, 5000);
    // WAL mode is recorded in the database file, but synchronous belongs to the connection and has
    // to be set again here.
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
  }
  ~Bare() {
    // Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until
    // its last statement is finalized.
    for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  // Prepares on first use and returns the cached statement after that. The cache is keyed by the
  // pointer, not the text, so pass string literals: a reused buffer holding new SQL would get the
  // old statement back.
  sqlite3_stmt* stmt(const char* sql) {
    auto& s = stmts_[sql];
    if (!s &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      die(sqlite3_errmsg(db_));
    }
    return s;
  }
  // Binds namespace and id as ?1 and ?2.
  sqlite3_stmt* keyed(const char* sql, int n) {
    auto s = stmt(sql);
    auto id = item_id(n);
    sqlite3_bind_text(s, 1, kNs, -1, SQLITE_STATIC);
    // The id is a local that is gone when this method returns, so SQLite must take its own copy.
    // The namespace is a constant and needs none.
    sqlite3_bind_blob(s, 2, id.bytes.data(), 16, SQLITE_TRANSIENT);
    return s;
  }
  // Runs a statement to its end, dropping any rows, then resets it so it can be bound and run
  // again. It also finishes a statement the caller has already stepped, as BM_Update_Bare does.
  void done(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }
  void fill() {
    for (int n = 0; n < kItems; ++n) insert(n);
  }
  // Rows start at version 1 and dirty; the update and mark-synced benchmarks count on both. OR
  // IGNORE lets a duplicate id pass without an error, so the file has to be fresh for all kItems
  // rows to go in.
  void insert(int n) {
    auto s = keyed(
        "INSERT OR IGNORE INTO items (namespace, id, rev, deleted, body, modified, dirty, "
        "version, device) VALUES (?1, ?2, 0, 0, ?3, ?4, 1, 1, '')",
        n);
    sqlite3_bind_blob(s, 3, body().data(), static_cast<int>(body().size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, tovarn::proto::unix_time_ms());
    done(s);
  }
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> stmts_;
};

// Owns copies of its columns, because SQLite's column pointers stop being valid at the next step.
struct Row {
  ItemId id;
  Bytes body;
  std::int64_t modified, dirty, version;
  std::string device;
};

void BM_Insert_Bare(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bare = std::make_unique<Bare>(fresh_file("bare.db"));
    state.ResumeTiming();
    bare->fill();
    state.PauseTiming();
    // Closes the connection with the clock stopped, which keeps the closing work out of the figure
    // and lets the next round delete the file.
    bare.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Insert_Store(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<LocalStore>(open_store(fresh_file("store.db")));
    state.ResumeTiming();
    fill(*store);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_List_Bare(benchmark::State& state) {
  Bare bare(fresh_file("bare.db"));
  bare.fill();
  for (auto _ : state) {
    // The store's statement and order: one scan of the table, then newest first, then by id.
    auto s = bare.stmt(
        "SELECT id, body, modified, dirty, version, device FROM items NOT INDEXED "
        "WHERE namespace = ?1 AND deleted = 0");
    sqlite3_bind_text(s, 1, kNs, -1, SQLITE_STATIC);
    std::vector<Row> rows;
    // Any result but a row ends this loop, an error included; the count check after the sort
    // catches a scan that stopped early.
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      std::memcpy(r.id.bytes.data(), sqlite3_column_blob(s, 0), 16);
      auto b = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
      r.body.assign(b, b + sqlite3_column_bytes(s, 1));
      r.modified = sqlite3_column_int64(s, 2);
      r.dirty = sqlite3_column_int64(s, 3);
      r.version = sqlite3_column_int64(s, 4);
      r.device.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 5)),
                      static_cast<std::size_t>(sqlite3_column_bytes(s, 5)));
      rows.push_back(std::move(r));
    }
    sqlite3_reset(s);
    // Many rows share a millisecond, so the id often decides. Ids hold n with its low byte first,
    // so among equal times item 256 (00 01 ...) comes before item 1 (01 00 ...).
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return a.modified != b.modified ? a.modified > b.modified : a.id.bytes < b.id.bytes;
    });
    if (rows.size() != kItems) die("bare list");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_List_Store(benchmark::State& state) {
  auto store = open_store(fresh_file("store.db"));
  fill(store);
  for (auto _ : state) {
    auto rows = must(store.list(kNs), "list");
    if (rows.size() != kItems) die("store list");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Update_Bare(benchmark::State& state) {
  Bare bare(fresh_file("bare.db"));
  bare.fill();
  // The version each row is expected to have. A round raises all rows by one, so a single number
  // serves them all: the first round expects 1 and gets back 2, the second expects 2 and gets 3.
  std::int64_t version = 1;
  for (auto _ : state) {
    for (int n = 0; n < kItems; ++n) {
      bare.done(bare.stmt("BEGIN IMMEDIATE"));
      auto s = bare.keyed(
          "UPDATE items SET body = ?3, modified = ?4, dirty = 1, version = version + 1, "
          "device = '' WHERE namespace = ?1 AND id = ?2 AND deleted = 0 AND version = ?5 "
          "RETURNING version",
          n);
      sqlite3_bind_blob(s, 3, body().data(), static_cast<int>(body().size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 4, tovarn::proto::unix_time_ms());
      sqlite3_bind_int64(s, 5, version);
      // A matching row comes back on the first step with its new version. With no match the step
      // reports done at once, and the run stops.
      if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int64(s, 0) != version + 1) {
        die("bare update");
      }
      // The UPDATE must be finished and reset before COMMIT, which fails while a write statement
      // is still pending.
      bare.done(s);
      bare.done(bare.stmt("COMMIT"));
    }
    ++version;
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Update_Store(benchmark::State& state) {
  auto store = open_store(fresh_file("store.db"));
  fill(store);
  std::int64_t version = 1;
  for (auto _ : state) {
    for (int n = 0; n < kItems; ++n) {
      auto outcome = must(store.update(kNs, item_id(n), body(), version), "update");
      if (!std::holds_alternative<tovarn::sync::UpdateOutcome::Updated>(outcome.kind)) {
        die("store update");
      }
    }
    ++version;
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// The version sent is 1, the one the rows were inserted with, so `version <> ?4` gives 0 and the
// row turns clean. The DELETE then matches nothing, as no row here is deleted, but its lookup is
// part of the work measured.
void BM_MarkSynced_Bare(benchmark::State& state) {
  Bare bare(fresh_file("bare.db"));
  bare.fill();
  std::int64_t rev = 1;
  for (auto _ : state) {
    for (int start = 0; start < kItems; start += static_cast<int>(kBatch)) {
      bare.done(bare.stmt("BEGIN IMMEDIATE"));
      for (int n = start; n < start + static_cast<int>(kBatch); ++n) {
        auto s = bare.keyed(
            "UPDATE items SET rev = ?3, dirty = (version <> ?4) WHERE namespace = ?1 AND id = ?2",
            n);
        sqlite3_bind_int64(s, 3, rev);
        sqlite3_bind_int64(s, 4, 1);
        bare.done(s);
        // Has to be read before the DELETE below, which would set the count to 0.
        if (sqlite3_changes(bare.db()) == 0) die("bare mark synced");
        bare.done(
            bare.keyed("DELETE FROM items WHERE namespace = ?1 AND id = ?2 AND "
                       "deleted <> 0 AND dirty = 0",
                       n));
      }
      bare.done(bare.stmt("COMMIT"));
    }
    state.PauseTiming();
    // Makes the rows dirty for the next round, off the clock. The versions stay at 1, so the same
    // answers fit again.
    bare.exec("UPDATE items SET dirty = 1");
    ++rev;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_MarkSynced_Store(benchmark::State& state) {
  auto path = fresh_file("store.db");
  auto store = open_store(path);
  fill(store);
  Bare side(path);  // only to make the rows dirty again between rounds
  std::uint64_t rev = 1;
  for (auto _ : state) {
    for (int start = 0; start < kItems; start += static_cast<int>(kBatch)) {
      // The two lists pair up by index: results[i] answers pushed[i]. Building them is inside the
      // timed part.
      std::vector<tovarn::sync::PushedChange> pushed;
      std::vector<tovarn::proto::PushResult> results;
      for (int n = start; n < start + static_cast<int>(kBatch); ++n) {
        pushed.push_back({item_id(n), 1});
        results.push_back({tovarn::proto::PushResult::Accepted{rev, rev}});
      }
      must(store.apply_push_results(kNs, pushed, results), "mark synced");
    }
    state.PauseTiming();
    side.exec("UPDATE items SET dirty = 1");
    ++rev;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Each pair runs bare first, then the store.
BENCHMARK(BM_Insert_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Real time is used because a commit spends much of its time waiting for the disk, which CPU time
// would not show.
BENCHMARK(BM_Insert_Store)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_List_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_List_Store)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Update_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Update_Store)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MarkSynced_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MarkSynced_Store)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints each store benchmark's time over its bare twin's after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time per iteration under the benchmark's full name. Aggregates such as means are
  // skipped, and with repetitions the last run's time replaces the earlier ones.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nstore / bare SQLite, same statements (1.00 = no overhead):\n");
    for (const char* op : {"Insert", "List", "Update", "MarkSynced"}) {
      // Matches by prefix because the library appends the settings to the name, as in
      // BM_Insert_Bare/iterations:2/real_time. A benchmark that was filtered out gives 0, and its
      // pair is then not printed.
      auto find = [&](const std::string& side) {
        for (auto& [name, t] : times_) {
          if (name.starts_with(std::string("BM_") + op + "_" + side)) return t;
        }
        return 0.0;
      };
      double b = find("Bare"), s = find("Store");
      // Both times are in milliseconds, so the unit cancels out: 840 over 800 prints 1.05.
      if (b > 0 && s > 0) std::printf("  %-11s %.2f\n", op, s / b);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The stores and connections were locals of the benchmarks and are closed by now. The error code
  // keeps a failed removal from throwing, so it does not change the exit status.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
