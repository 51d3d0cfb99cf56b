// The file itself, read and written by the sqlite3 program: other processes open these files, so
// their schema, pragmas and migrations are checked from outside.

#include <sqlite3.h>
#include <sys/stat.h>

#include "fixture.hpp"

namespace tovarn::sync {
namespace {
using namespace testing;

// Runs the store against real files in a temporary folder and looks at them from a second
// connection, the sqlite3 command line, while the store is often still open. kSchema is the text a
// fresh file must show; kVersion1 is only fed in, to build an old file for the migration. Around
// these come the opens that must fail, the modes of new files, and rows damaged through sqlite3
// and then read through the store. Errors are compared by kind and by text, since callers can see
// both.
constexpr const char* kSchema =
    "CREATE TABLE items (\n"
    "  namespace TEXT NOT NULL,\n"
    "  id BLOB NOT NULL,\n"
    "  rev INTEGER NOT NULL,\n"
    "  deleted INTEGER NOT NULL,\n"
    "  body BLOB NOT NULL,\n"
    "  modified INTEGER NOT NULL,\n"
    "  dirty INTEGER NOT NULL,\n"
    "  version INTEGER NOT NULL,\n"
    "  device TEXT NOT NULL DEFAULT '',\n"
    "  PRIMARY KEY (namespace, id)\n"
    ");\n"
    "CREATE TABLE cursors (\n"
    "  namespace TEXT PRIMARY KEY,\n"
    "  last_seq INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE conflicts (\n"
    "  conflict_id INTEGER PRIMARY KEY,\n"
    "  namespace TEXT NOT NULL,\n"
    "  item_id BLOB NOT NULL,\n"
    "  deleted INTEGER NOT NULL,\n"
    "  body BLOB NOT NULL,\n"
    "  modified INTEGER NOT NULL\n"
    ");\n";

// Version 1: the same tables without items.device.
constexpr const char* kVersion1 =
    "CREATE TABLE items (namespace TEXT NOT NULL, id BLOB NOT NULL, rev INTEGER NOT NULL, "
    "deleted INTEGER NOT NULL, body BLOB NOT NULL, modified INTEGER NOT NULL, "
    "dirty INTEGER NOT NULL, version INTEGER NOT NULL, PRIMARY KEY (namespace, id));"
    "CREATE TABLE cursors (namespace TEXT PRIMARY KEY, last_seq INTEGER NOT NULL);"
    "CREATE TABLE conflicts (conflict_id INTEGER PRIMARY KEY, namespace TEXT NOT NULL, "
    "item_id BLOB NOT NULL, deleted INTEGER NOT NULL, body BLOB NOT NULL, "
    "modified INTEGER NOT NULL);";

// The first round creates the file and the second opens it as it stands, so a repeated migration
// or table creation would show up. The conflicts table has no index in the expected list because
// an INTEGER PRIMARY KEY is the rowid itself.
TEST(Schema, NewFileHasExactlyTheTablesAndPragmas) {
  TempDir dir;
  auto path = dir / "pass.db";
  for (int round = 0; round < 2; ++round) {  // opening again changes nothing
    SCOPED_TRACE(round);
    auto store = open_store(path);
    // SQLite keeps the CREATE statements as they were written, so even a changed space or line
    // break in the store's SQL fails this comparison.
    EXPECT_EQ(sqlite3_cli(path, ".schema"), kSchema);
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA user_version"), "2\n");
    // WAL mode is recorded in the file, so a fresh connection reports it without having asked for
    // it.
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode"), "wal\n");
    // Only the primary keys' own indexes.
    EXPECT_EQ(sqlite3_cli(path, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY 1"),
              "sqlite_autoindex_cursors_1\nsqlite_autoindex_items_1\n");
  }
}

TEST(Schema, VersionOneFileGainsTheDeviceColumn) {
  TempDir dir;
  auto path = dir / "pass.db";
  // The blob literal is split over two C++ strings and joins to 32 hex digits, the 16 bytes of
  // id(7). The row has revision 3, body X'6869' ("hi"), time 1000, a clean flag and version 4.
  sqlite3_cli(path, std::string(kVersion1) +
                        "INSERT INTO items VALUES ('pass', X'000000000000000000000000000000"
                        "07', 3, 0, X'6869', 1000, 0, 4); PRAGMA user_version = 1;");
  auto store = open_store(path);
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA user_version"), "2\n");
  // The name notnull is quoted because NOTNULL is an operator in SQLite. The 1 in the answer means
  // NOT NULL, and '' is the default as SQL text.
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT name, type, \"notnull\", dflt_value FROM "
                        "pragma_table_info('items') WHERE name = 'device'"),
            "device|TEXT|1|''\n");
  auto item = store.get("pass", id(7));
  ASSERT_TRUE(item && *item);
  // The old row comes through with its values unchanged: the migration neither marks it dirty nor
  // raises its version from 4, and the new device field reads as the empty default.
  EXPECT_EQ(**item, (StoredItem{id(7), bytes("hi"), 1000, false, 4, ""}));
}

// Refusing is not enough: the program that wrote the newer file must find it byte for byte as
// before, so the contents are read before and after the attempt.
TEST(Schema, NewerFileIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    const char* setup;
    std::int64_t version;
  };
  // The WAL case matters because merely reading such a database can create files beside it. The -1
  // case shows that the check cannot be a plain "greater than 2": a negative number gets the same
  // error and the same text.
  const Case cases[] = {
      {"version 3", "CREATE TABLE t (x); PRAGMA user_version = 3;", 3},
      {"version 3 in WAL mode",
       "PRAGMA journal_mode = WAL; CREATE TABLE t (x); PRAGMA user_version = 3;", 3},
      {"negative version", "CREATE TABLE t (x); PRAGMA user_version = -1;", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "pass.db";
    sqlite3_cli(path, c.setup);
    auto before = read_bytes(path);
    auto store = LocalStore::open(path);
    ASSERT_FALSE(store);
    // The error carries the number found in the file, -1 included, and the message repeats it.
    EXPECT_EQ(store.error(), SyncError(SyncError::SchemaTooNew{c.version}));
    EXPECT_EQ(to_string(store.error()), "local database schema version " +
                                            std::to_string(c.version) +
                                            " is newer than this program supports");
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_FALSE(fs::exists(dir / "pass.db-wal"));
  }
}

// The expected error falls into two groups: a failure reported as a database error, and a file
// that opens but cannot be used, reported as corrupt with a reason.
TEST(Schema, OpenFailures) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  {
    // The inner block closes the stream, so the 4096 bytes are on disk before the store looks. The
    // file needs contents, because SQLite takes an empty file for a new database.
    std::ofstream junk(dir / "junk.db", std::ios::binary);
    junk << std::string(4096, 'x');
  }
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> corrupt;  // else a database error
  };
  // The first path is built with std::string(1, '\0') so that the NUL is really part of it. Passed
  // on as a C string it would end at "a" and name another file, so it must be an error. A memory
  // database keeps its own journal mode when asked for WAL, which is why the last case ends in a
  // corrupt error.
  const Case cases[] = {
      {"a NUL byte in the path", (dir / "a").string() + std::string(1, '\0') + "b", {}},
      {"a folder", (dir / "folder").string(), {}},
      {"a missing parent folder", (dir / "none/pass.db").string(), {}},
      {"not a database", (dir / "junk.db").string(), {}},
      {"a memory database cannot use WAL", "file::memory:", "could not switch to WAL journal mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = LocalStore::open(c.path);
    ASSERT_FALSE(store);
    if (c.corrupt) {
      EXPECT_EQ(store.error(), SyncError(SyncError::Corrupt{*c.corrupt}));
      EXPECT_EQ(to_string(store.error()), "local database is corrupt: " + *c.corrupt);
    } else {
      // Only the kind is compared here, as the code and wording beneath it come from SQLite and
      // differ from case to case. The top-level text is the same for them all.
      EXPECT_TRUE(store.error().is<SyncError::Sqlite>()) << debug_string(store.error());
      EXPECT_EQ(to_string(store.error()), "local database error");
    }
  }
}

TEST(Schema, UriNamesAreAccepted) {
  TempDir dir;
  // The plain path given to sqlite3 below finds the row, which shows that the part after the
  // question mark was read as an option and did not become part of the file name.
  auto uri = "file:" + (dir / "notes.db").string() + "?cache=private";
  auto store = LocalStore::open(uri);
  ASSERT_TRUE(store) << debug_string(store.error());
  ASSERT_TRUE(store->insert("notes", id(1), bytes("x")));
  EXPECT_EQ(sqlite3_cli(dir / "notes.db", "SELECT count(*) FROM items"), "1\n");
}

// The store and its log and shared-memory files hold their owner's secrets: 0600 whatever the
// umask, also for a file named by a URI. A file that exists already keeps its mode.
TEST(Schema, NewFilesAreTheOwnersAlone) {
  struct Case {
    const char* name;
    mode_t umask;
    bool uri;
  };
  // Under 0277 a file created with mode 0600 ends up as 0400, because the mask takes away the
  // owner's write bit. Asking for 0600 at creation is therefore not sufficient to reach the
  // expected mode.
  const Case cases[] = {
      {"the usual umask", 022, false},
      {"no umask", 0, false},
      {"a umask that takes the owner's write bit", 0277, false},
      {"a URI", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "pass.db";
    // The umask belongs to the whole process, so it is put back directly after the open and before
    // an assertion can leave the loop body. The temporary folder is made earlier, under the usual
    // mask.
    mode_t old = ::umask(c.umask);
    auto store =
        LocalStore::open(c.uri ? "file:" + path.string() + "?cache=private" : path.string());
    ::umask(old);
    ASSERT_TRUE(store) << debug_string(store.error());
    // A write makes sure that the -wal and -shm files exist when their modes are read.
    ASSERT_TRUE(store->insert("pass", id(1), bytes("secret")));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      struct stat st {};
      ASSERT_EQ(::stat((path.string() + suffix).c_str(), &st), 0);
      // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a
      // stray one of those fails too.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
  TempDir dir;
  auto path = dir / "pass.db";
  { auto made = open_store(path); }
  // Mode 0640 differs from the 0600 of a new file, so a store that set the mode on each open would
  // be noticed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto again = open_store(path);
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Values of the wrong storage class or shape, written behind the store's back.
TEST(Schema, DamagedRowsFailTheReadingCall) {
  // Names the one call that each case expects to fail.
  enum class Op { Get, List, Conflicts, DirtyChanges, LastSeq };
  struct Case {
    const char* name;
    const char* sql;
    Op op;
    std::optional<const char*> corrupt;  // else a database error
  };
  // SQLite's column types are loose: text that is no number stays text in an INTEGER column, and
  // 1.5 stays a real. A value of the wrong storage class is a database error, while one of the
  // right class that breaks the store's rules is corrupt with a reason. Invalid UTF-8 counts with
  // the first group. The text id has 16 characters, so its class is wrong but not its length.
  const Case cases[] = {
      {"short id", "UPDATE items SET id = zeroblob(15)", Op::List, "item id is not 16 bytes"},
      {"id as text", "UPDATE items SET id = 'abcdefghijklmnop'", Op::List, {}},
      {"body as text", "UPDATE items SET body = 'hi'", Op::Get, {}},
      {"modified as text", "UPDATE items SET modified = 'soon'", Op::List, {}},
      {"version as real", "UPDATE items SET version = 1.5", Op::Get, {}},
      {"dirty as blob", "UPDATE items SET dirty = X'01'", Op::Get, {}},
      {"device as blob", "UPDATE items SET device = X'6869'", Op::Get, {}},
      {"device not UTF-8", "UPDATE items SET device = CAST(X'ff' AS TEXT)", Op::List, {}},
      {"negative rev", "UPDATE items SET rev = -1", Op::DirtyChanges, "negative revision or seq"},
      {"rev as text", "UPDATE items SET rev = 'x'", Op::DirtyChanges, {}},
      {"negative cursor", "INSERT INTO cursors VALUES ('pass', -5)", Op::LastSeq,
       "negative revision or seq"},
      {"short conflict id",
       "INSERT INTO conflicts (namespace, item_id, deleted, body, modified) "
       "VALUES ('pass', X'01', 0, X'', 0)",
       Op::Conflicts, "item id is not 16 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "pass.db";
    auto store = open_store(path);
    // Fresh inserts are dirty, so the DirtyChanges cases reach the damaged row without further
    // setup.
    ASSERT_TRUE(store.insert("pass", id(1), bytes("one")));
    ASSERT_TRUE(store.insert("pass", id(2), bytes("two")));
    // The statements in the table name no row. An UPDATE gets a WHERE that limits it to id(1);
    // without it, both rows would take the same id and break the primary key. An INSERT is left as
    // it is.
    sqlite3_cli(path, std::string(c.sql) + (std::string_view(c.sql).starts_with("UPDATE")
                                                ? " WHERE id = X'00000000000000000000000000000001'"
                                                : ""));
    std::optional<SyncError> error;
    // A generic lambda, since the calls return results of different types and only their error is
    // of interest. A success is recorded as a failure and leaves `error` empty.
    auto keep = [&](const auto& r) {
      if (r)
        ADD_FAILURE() << "the call succeeded";
      else
        error = r.error();
    };
    switch (c.op) {
      case Op::Get:
        keep(store.get("pass", id(1)));
        break;
      case Op::List:
        keep(store.list("pass"));
        break;
      case Op::Conflicts:
        keep(store.conflicts("pass"));
        break;
      case Op::DirtyChanges:
        keep(store.dirty_changes("pass"));
        break;
      case Op::LastSeq:
        keep(store.last_seq("pass"));
        break;
    }
    // The missing error has been reported already; going on would read an empty optional.
    if (!error) continue;
    if (c.corrupt) {
      EXPECT_EQ(*error, SyncError(SyncError::Corrupt{*c.corrupt}));
    } else {
      EXPECT_TRUE(error->is<SyncError::Sqlite>()) << debug_string(*error);
    }
    // The undamaged row is still there for those who ask for it alone.
    auto other = store.get("pass", id(2));
    // Damage in one row must not make the rest of the table unreadable.
    ASSERT_TRUE(other) << debug_string(other.error());
    EXPECT_TRUE(other->has_value());
  }
}

}  // namespace
}  // namespace tovarn::sync
