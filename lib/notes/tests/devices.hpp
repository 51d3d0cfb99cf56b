#pragma once
// Devices of the test server's users for the notes tests: each with its own profile, server folder
// and handle on notes.db, and the sqlite3 program as an independent reader of that file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/notes/worker.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes::testing {

namespace fs = std::filesystem;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// The sqlite3 program's answer to `sql` on `db`.
inline std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
  auto out = tovarn::testing::run_program({"sqlite3", db.string(), sql});
  EXPECT_TRUE(out.exited_zero) << "sqlite3 " << sql << ": " << out.text;
  return out.text;
}

// How many connections known devices opened (joining opens one as an unknown device).
inline std::size_t greetings(const TestServer& server) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == "Hello" && e["reply"] == "Welcome";
  return n;
}

// How many requests of `kind` on namespace `ns` the server answered.
inline std::size_t requests(const TestServer& server, std::string_view kind, std::string_view ns) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == kind && e.value("namespace", "") == ns;
  return n;
}

struct Device {
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  fs::path db = dirs.data / "notes.db";
  sync::LocalStore store = open(dirs, db);
  ConnectionSlot slot;

  static sync::LocalStore open(const client::ServerDirs& dirs, const fs::path& db) {
    EXPECT_TRUE(dirs.create_config_dir());
    EXPECT_TRUE(client::create_private_dir_all(dirs.data));
    auto store = sync::LocalStore::open(db);
    if (!store) {
      ADD_FAILURE() << "open: " << base::error_chain(store.error());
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

  // A connection of this device's own, apart from the slot.
  client::Connection connect(const TestServer& server) {
    auto connected = dirs.connect(server.address());
    if (!connected) {
      ADD_FAILURE() << "connect: " << base::error_chain(connected.error());
      std::abort();
    }
    return std::move(connected->connection);
  }
};

inline proto::ItemId new_id() {
  auto id = proto::ItemId::random();
  if (!id) std::abort();
  return *id;
}

}  // namespace tovarn::notes::testing
