/*
 * Opens one read-only connection, prepares a single query and runs it to the end in each benchmark
 * iteration, so opening and preparing stay outside the timed loop. Set-up failures end the
 * process, while a wrong row count only marks the benchmark as failed and still reaches the
 * clean-up.
 */
#pragma once
// The floor of a store listing: the store's own query on a bare sqlite3 connection, every column
// read and nothing kept, so that only SQLite's scan of the rows is measured.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovarn::bench {

inline void bare_scan(benchmark::State& state, const std::filesystem::path& path,
                      const std::string& ns, int expected_rows) {
  auto die = [](const char* what) {
    std::fprintf(stderr, "bench: bare scan: %s\n", what);
    std::exit(1);
  };
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    die("open");
  }
  sqlite3_stmt* stmt = nullptr;
  // NOT INDEXED keeps SQLite from choosing an index on the table, so the plan stays a scan.
  if (sqlite3_prepare_v2(db,
                         "SELECT id, body, modified, dirty, version, device FROM items NOT INDEXED "
                         "WHERE namespace = ?1 AND deleted = 0",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(db));
  }
  for (auto _ : state) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so `ns` must stay unchanged
    // while the statement runs.
    sqlite3_bind_text(stmt, 1, ns.data(), static_cast<int>(ns.size()), SQLITE_STATIC);
    int rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 1));
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
      benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 2) + sqlite3_column_int64(stmt, 3) +
                               sqlite3_column_int64(stmt, 4));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 5));
      ++rows;
    }
    // A stepped statement must be reset before the next iteration can bind to it again.
    sqlite3_reset(stmt);
    // A failed step ends the loop above just as the last row does; the count tells them apart
    // unless every row had already come.
    if (rows != expected_rows) {
      state.SkipWithError("the scan missed rows");
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations() * expected_rows);
}

}  // namespace tovarn::bench
