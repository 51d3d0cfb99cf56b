#pragma once
// Shared by the store's tests: a temporary folder, the sqlite3 command line as an independent
// reader and writer of store files, and small value helpers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tovarn/sync/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::sync::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using proto::Change;
using proto::Item;
using proto::ItemId;
using proto::PushResult;
using proto::unix_time_ms;

using ::tovarn::testing::TempDir;

// Runs the sqlite3 program on `db` with `sql` as its command and returns what it printed.
inline std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
  auto out = tovarn::testing::run_program({"sqlite3", db.string(), sql});
  EXPECT_TRUE(out.exited_zero) << "sqlite3 " << sql << ": " << out.text;
  return out.text;
}

inline Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline ItemId id(std::uint8_t last, std::uint8_t first = 0) {
  ItemId id;
  id.bytes[0] = first;
  id.bytes[15] = last;
  return id;
}

inline Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline LocalStore open_store(const fs::path& path) {
  auto store = LocalStore::open(path);
  if (!store) {
    ADD_FAILURE() << "open " << path << ": " << base::error_chain(store.error());
    std::abort();
  }
  return std::move(*store);
}

// The error of a failed result, with the value's absence reported as a test failure.
template <class T>
SyncError error_of(const Result<T>& r) {
  if (r) {
    ADD_FAILURE() << "expected an error";
    return SyncError::Corrupt{"(no error)"};
  }
  return r.error();
}

// The value of a result that must have succeeded; a failure is reported and gives T{}.
template <class T>
T value_of(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << debug_string(r.error());
    return T{};
  }
  return std::move(*r);
}

}  // namespace tovarn::sync::testing

namespace tovarn::sync {
inline void PrintTo(const SyncError& e, std::ostream* os) {
  *os << debug_string(e);
}
}  // namespace tovarn::sync

namespace tovarn::proto {
inline void PrintTo(const ItemId& id, std::ostream* os) {
  *os << "ItemId(" << to_string(id) << ")";
}
}  // namespace tovarn::proto
