/*
 * Keeps items, pull cursors and the losing side of conflicts in one SQLite file. A local insert or
 * edit marks its row dirty under a new version; dirty_changes hands the row out with that version,
 * and apply_push_results clears the mark only if the version is still the same. apply_pulled takes
 * in server versions for rows that are not dirty and moves the cursor in the same transaction.
 * Operations that read before they write hold an immediate transaction, and an early return rolls
 * it back.
 */
#include "tovarn/sync/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "sqlite.hpp"
#include "tovarn/base/error.hpp"

namespace tovarn::sync {
namespace {

using namespace std::chrono_literals;
using proto::Change;
using proto::Item;
using proto::ItemId;
using proto::PushResult;
using proto::unix_time_ms;

// SQLite integers are signed 64-bit, while the protocol's revisions and cursors are unsigned.
// Larger ones are refused, as a cast would store them as negative numbers.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Serves both as SQLite's own wait for a lock and as the retry deadline of switch_to_wal.
constexpr auto kBusyTimeout = 5s;

constexpr const char* kIdNotSixteen = "item id is not 16 bytes";
constexpr const char* kNegative = "negative revision or seq";
constexpr const char* kNoWal = "could not switch to WAL journal mode";

// Other processes open the same files, so the schema's text is fixed.
constexpr char kCreateSchema[] =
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
    ");\n"
    "PRAGMA user_version = 2;";
// SQLite adds a NOT NULL column only with a non-null default. Existing rows get the empty device,
// which reads as this device's own change. The version number is part of the transaction, so it
// changes together with the table or not at all.
constexpr char kMigrateFrom1[] =
    "ALTER TABLE items ADD COLUMN device TEXT NOT NULL DEFAULT '';\n"
    "PRAGMA user_version = 2;";

constexpr char kUserVersion[] = "PRAGMA user_version";
constexpr char kJournalWal[] = "PRAGMA journal_mode = WAL";

// A taken key makes this a no-op that insert detects by the change count. Revision 0 marks a row
// the server has not accepted; delete_item relies on that.
constexpr char kInsert[] =
    "INSERT OR IGNORE INTO items (namespace, id, rev, deleted, body, modified, dirty, version, "
    "device) VALUES (?1, ?2, 0, 0, ?3, ?4, 1, 1, '')";
// The revision stays as it was, so the next push still names the server version that this edit was
// based on.
constexpr char kPut[] =
    "UPDATE items SET body = ?3, modified = ?4, dirty = 1, version = version + 1, device = '' "
    "WHERE namespace = ?1 AND id = ?2 AND deleted = 0";
// RETURNING yields a row only when the version matched, so a single statement both tests and
// writes.
constexpr char kUpdate[] =
    "UPDATE items SET body = ?3, modified = ?4, dirty = 1, version = version + 1, device = '' "
    "WHERE namespace = ?1 AND id = ?2 AND deleted = 0 AND version = ?5 RETURNING version";
constexpr char kLiveRev[] =
    "SELECT rev FROM items WHERE namespace = ?1 AND id = ?2 AND deleted = 0";
constexpr char kRemove[] = "DELETE FROM items WHERE namespace = ?1 AND id = ?2";
// The body is emptied but the row and its revision stay, because the push has to say which item
// and which revision were deleted.
constexpr char kTombstone[] =
    "UPDATE items SET deleted = 1, body = X'', modified = ?3, dirty = 1, version = version + 1, "
    "device = '' WHERE namespace = ?1 AND id = ?2";
constexpr char kRowDeleted[] = "SELECT deleted FROM items WHERE namespace = ?1 AND id = ?2";
constexpr char kRevive[] =
    "UPDATE items SET deleted = 0, body = ?3, modified = ?4, dirty = 1, version = version + 1, "
    "device = '' WHERE namespace = ?1 AND id = ?2";
constexpr char kGet[] =
    "SELECT id, body, modified, dirty, version, device FROM items "
    "WHERE namespace = ?1 AND id = ?2 AND deleted = 0";
// One pass over the table in storage order: walking the primary key's index would look up every
// row by its rowid, and sorting in SQLite would copy whole rows, bodies included. The order is
// made afterwards from the rows' keys.
constexpr char kList[] =
    "SELECT id, body, modified, dirty, version, device FROM items NOT INDEXED "
    "WHERE namespace = ?1 AND deleted = 0";
// Tombstones waiting to be pushed count as well.
constexpr char kCountDirty[] = "SELECT count(*) FROM items WHERE namespace = ?1 AND dirty <> 0";
constexpr char kConflicts[] =
    "SELECT conflict_id, item_id, deleted, body, modified FROM conflicts "
    "WHERE namespace = ?1 ORDER BY conflict_id";
constexpr char kDropConflict[] = "DELETE FROM conflicts WHERE conflict_id = ?1";
constexpr char kDataVersion[] = "PRAGMA data_version";
constexpr char kCheckpoint[] = "PRAGMA wal_checkpoint(TRUNCATE)";

constexpr char kDirtyChanges[] =
    "SELECT id, rev, deleted, body, version FROM items "
    "WHERE namespace = ?1 AND dirty <> 0 ORDER BY modified ASC, id ASC";
constexpr char kLastSeq[] = "SELECT last_seq FROM cursors WHERE namespace = ?1";
// The comparison sees the row as it was before the update. Pushed at version 5 and still at 5, the
// row becomes clean; edited to 6 meanwhile, it stays dirty. Both cases record the new revision, so
// a later push builds on it.
constexpr char kAccept[] =
    "UPDATE items SET rev = ?3, dirty = (version <> ?4) WHERE namespace = ?1 AND id = ?2";
// The dirty test spares a tombstone made while an earlier version of the row was being pushed:
// that deletion has yet to be sent.
constexpr char kForgetAcceptedTombstone[] =
    "DELETE FROM items WHERE namespace = ?1 AND id = ?2 AND deleted <> 0 AND dirty = 0";
// Runs only after kAccept matched no row in the same transaction, so the key is free and a plain
// INSERT is enough.
constexpr char kAcceptedButGone[] =
    "INSERT INTO items (namespace, id, rev, deleted, body, modified, dirty, version, device) "
    "VALUES (?1, ?2, ?3, 1, X'', ?4, 1, 1, '')";
// Copies the row as it stands now, edits made during the push included, and copies nothing when
// the row is gone.
constexpr char kCopyToConflicts[] =
    "INSERT INTO conflicts (namespace, item_id, deleted, body, modified) "
    "SELECT namespace, id, deleted, body, modified FROM items WHERE namespace = ?1 AND id = ?2";
constexpr char kRowDirty[] = "SELECT dirty FROM items WHERE namespace = ?1 AND id = ?2";
// A new row starts clean at version 0. Replacing an existing one raises its version, so an update
// still holding the old version gets Changed instead of overwriting the server's content.
constexpr char kTakeIn[] =
    "INSERT INTO items (namespace, id, rev, deleted, body, modified, dirty, version, device) "
    "VALUES (?1, ?2, ?3, 0, ?4, ?5, 0, 0, ?6) "
    "ON CONFLICT (namespace, id) DO UPDATE SET rev = excluded.rev, deleted = 0, "
    "body = excluded.body, modified = excluded.modified, device = excluded.device, dirty = 0, "
    "version = items.version + 1 WHERE items.rev <> excluded.rev OR items.deleted <> 0";
// Stores the cursor it is given, even one lower than before; no maximum is taken.
constexpr char kSetCursor[] =
    "INSERT INTO cursors (namespace, last_seq) VALUES (?1, ?2) "
    "ON CONFLICT (namespace) DO UPDATE SET last_seq = excluded.last_seq";

SyncError sqlite_error(DatabaseError e) {
  return SyncError::Sqlite{std::move(e)};
}

// Wraps a database-layer failure as SyncError::Sqlite, so that TOVARN_TRY can pass it on from
// methods returning Result. A value is moved out, not copied.
template <class T>
Result<T> lift(db::DbResult<T> r) {
  if (!r) return std::unexpected(sqlite_error(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

Result<void> check_ns(std::string_view ns) {
  auto checked = proto::check_namespace(ns);
  if (!checked) return std::unexpected(SyncError::InvalidNamespace{std::move(checked).error()});
  return {};
}

Result<void> check_body(std::span<const std::uint8_t> body) {
  if (body.size() > kMaxBodyLen) {
    return std::unexpected(SyncError::BodyTooLarge{body.size(), kMaxBodyLen});
  }
  return {};
}

// The span views the id itself. Since blobs are bound without a copy, the id must outlive the
// statement's last step.
std::span<const std::uint8_t> id_bytes(const ItemId& id) {
  return id.bytes;
}

Result<ItemId> read_id(const db::Statement& stmt, int column) {
  TOVARN_TRY(bytes, lift(stmt.blob(column)));
  // A BLOB column accepts any length, so this check is what keeps the copy below within the id's
  // 16 bytes.
  if (bytes.size() != 16) return std::unexpected(SyncError::Corrupt{kIdNotSixteen});
  ItemId id;
  std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
  return id;
}

// Callers turn the result into an unsigned number, where a stored -1 would become
// 18446744073709551615.
Result<std::int64_t> read_non_negative(const db::Statement& stmt, int column) {
  TOVARN_TRY(value, lift(stmt.integer(column)));
  if (value < 0) return std::unexpected(SyncError::Corrupt{kNegative});
  return value;
}

// The column numbers follow the order shared by kGet and kList; change the three together. Body
// and device are copied, as SQLite's memory for them lasts only until the next step.
Result<StoredItem> read_stored_item(const db::Statement& stmt) {
  TOVARN_TRY(id, read_id(stmt, 0));
  TOVARN_TRY(body, lift(stmt.blob(1)));
  TOVARN_TRY(modified, lift(stmt.integer(2)));
  TOVARN_TRY(dirty, lift(stmt.integer(3)));
  TOVARN_TRY(version, lift(stmt.integer(4)));
  TOVARN_TRY(device, lift(stmt.text(5)));
  return StoredItem{id,      {body.begin(), body.end()}, modified, dirty != 0,
                    version, std::string(device)};
}

// A newly created database reports 0, which open takes as the sign to create the schema.
Result<std::int64_t> read_user_version(db::Connection& conn) {
  TOVARN_TRY(stmt, lift(conn.prepare(kUserVersion)));
  TOVARN_TRY(row, lift(stmt.step()));
  if (!row) return std::int64_t{0};
  return lift(stmt.integer(0));
}

// Switching needs a moment without other connections in the file; a busy answer is retried
// until the deadline on top of the busy timeout.
Result<void> switch_to_wal(db::Connection& conn) {
  // A steady clock, so setting the system time neither shortens nor extends the wait.
  auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto stmt = conn.prepare(kJournalWal);
    auto row = stmt ? stmt->step() : db::DbResult<bool>(std::unexpected(stmt.error()));
    if (!row) {
      // The mask folds extended codes into the plain one: SQLITE_BUSY_RECOVERY is 261, and 261 &
      // 0xff is 5.
      bool busy = (row.error().code & 0xff) == SQLITE_BUSY;
      if (busy && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      return std::unexpected(sqlite_error(std::move(row).error()));
    }
    if (!*row) return std::unexpected(SyncError::Corrupt{kNoWal});
    TOVARN_TRY(mode, lift(stmt->text(0)));
    // SQLite may answer with the mode still in force instead of an error. An in-memory database
    // answers "memory", so it is refused here.
    if (mode != "wal") return std::unexpected(SyncError::Corrupt{kNoWal});
    return {};
  }
}

// SQLite creates a database file with mode 0644 less the umask, then gives its -wal and -shm
// files the database file's mode. Stores hold their owner's secrets, so a file still empty (just
// made, here or by another connection a moment ago) becomes 0600 before anything is written,
// whatever the umask.
Result<void> make_new_file_private(db::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  if (!name || !*name) return {};  // in memory
  // Closing an ordinary descriptor of the file would drop every POSIX lock this process holds on
  // it, the other connections' included: another process could then checkpoint and delete the
  // log they still write to. A path descriptor takes no part in locking.
  int fd = ::open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};  // SQLite holds it open, so it will report what is wrong itself
  struct stat st {};
  int rc = 0;
  // A file that already has content keeps its mode, even when that is wider.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
      (st.st_mode & 07777) != 0600) {
    // fchmod does not accept a path descriptor, so the mode is changed through its /proc entry,
    // which leads to the very file that was examined. errno is saved at once, before close can
    // overwrite it.
    const auto self = "/proc/self/fd/" + std::to_string(fd);
    rc = ::chmod(self.c_str(), 0600) == 0 ? 0 : errno;
  }
  ::close(fd);
  if (rc != 0) {
    return std::unexpected(sqlite_error(DatabaseError{
        SQLITE_CANTOPEN, "could not make the new database file private: " +
                             base::io_text(std::error_code(rc, std::system_category()))}));
  }
  return {};
}

SyncError schema_too_new(std::int64_t version) {
  return SyncError::SchemaTooNew{version};
}

}  // namespace

// Lives on the heap, so the connection keeps its address when a LocalStore is moved. The helper is
// a member because it works on that connection, inside a transaction its caller has begun.
struct LocalStore::Impl {
  db::Connection conn;

  Result<void> take_server_version(std::string_view ns, const Item& item);
};

LocalStore::LocalStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it.
LocalStore::LocalStore(LocalStore&&) noexcept = default;
LocalStore& LocalStore::operator=(LocalStore&&) noexcept = default;
LocalStore::~LocalStore() = default;

Result<LocalStore> LocalStore::open(const std::filesystem::path& path) {
  const std::string& name = path.native();
  // The name reaches SQLite as a C string, which would end at the NUL and open a different file.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(sqlite_error(DatabaseError{SQLITE_CANTOPEN, "path holds a NUL byte"}));
  }
  // One thread uses a connection at a time, so SQLite's own mutex is not needed.
  TOVARN_TRY(conn, lift(db::Connection::open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                       SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX)));
  TOVARN_TRY_VOID(make_new_file_private(conn));
  // Set before the first read, so that read also waits for a lock instead of failing at once.
  sqlite3_busy_timeout(conn.raw(),
                       static_cast<int>(std::chrono::milliseconds(kBusyTimeout).count()));

  // A file of a newer schema is refused before anything about it changes, its journal mode
  // included; the check inside the transaction below covers a migration racing this one.
  TOVARN_TRY(seen, read_user_version(conn));
  if (seen < 0 || seen > kSchemaVersion) return std::unexpected(schema_too_new(seen));

  TOVARN_TRY_VOID(switch_to_wal(conn));
  // In WAL mode this syncs the log at each commit. The setting belongs to the connection, not the
  // file, so each open repeats it.
  TOVARN_TRY_VOID(lift(conn.exec("PRAGMA synchronous = FULL")));
  {
    TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
    // Read again under the write lock. When two processes open a new file together, the second
    // waits, then finds version 2 and leaves the schema alone.
    TOVARN_TRY(version, read_user_version(conn));
    switch (version) {
      case 0:
        TOVARN_TRY_VOID(lift(conn.exec(kCreateSchema)));
        break;
      case 1:
        TOVARN_TRY_VOID(lift(conn.exec(kMigrateFrom1)));
        break;
      case kSchemaVersion:
        break;
      default:
        return std::unexpected(schema_too_new(version));
    }
    TOVARN_TRY_VOID(lift(txn.commit()));
  }
  // The transaction's block has ended by now: it points at `conn`, which moves away here.
  return LocalStore(std::make_unique<Impl>(Impl{std::move(conn)}));
}

Result<void> LocalStore::insert(std::string_view ns, const ItemId& id,
                                std::span<const std::uint8_t> body) {
  TOVARN_TRY_VOID(check_ns(ns));
  TOVARN_TRY_VOID(check_body(body));
  auto& conn = impl_->conn;
  TOVARN_TRY(stmt, lift(conn.prepare(kInsert)));
  stmt.bind_text(1, ns).bind_blob(2, id_bytes(id)).bind_blob(3, body).bind(4, unix_time_ms());
  TOVARN_TRY_VOID(lift(stmt.run()));
  // No change means the key is taken, by a live row or by a tombstone. Reviving a tombstone is
  // left to restore.
  if (conn.changes() == 0) return std::unexpected(SyncError::Exists{id});
  return {};
}

// Overwrites whatever version is there; callers that must not lose a concurrent edit use update. A
// missing row and a tombstone both give NotFound.
Result<void> LocalStore::put(std::string_view ns, const ItemId& id,
                             std::span<const std::uint8_t> body) {
  TOVARN_TRY_VOID(check_ns(ns));
  TOVARN_TRY_VOID(check_body(body));
  auto& conn = impl_->conn;
  TOVARN_TRY(stmt, lift(conn.prepare(kPut)));
  stmt.bind_text(1, ns).bind_blob(2, id_bytes(id)).bind_blob(3, body).bind(4, unix_time_ms());
  TOVARN_TRY_VOID(lift(stmt.run()));
  if (conn.changes() == 0) return std::unexpected(SyncError::NotFound{id});
  return {};
}

Result<UpdateOutcome> LocalStore::update(std::string_view ns, const ItemId& id,
                                         std::span<const std::uint8_t> body,
                                         std::int64_t expected_version) {
  TOVARN_TRY_VOID(check_ns(ns));
  TOVARN_TRY_VOID(check_body(body));
  auto& conn = impl_->conn;
  TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
  // Stands unless the statement returns a row, so a missing item, a tombstone and a different
  // version all end as Changed. With 3 expected, a row at 3 gives Updated with 4, while a row at 4
  // gives Changed.
  UpdateOutcome outcome{UpdateOutcome::Changed{}};
  {
    TOVARN_TRY(stmt, lift(conn.prepare(kUpdate)));
    stmt.bind_text(1, ns)
        .bind_blob(2, id_bytes(id))
        .bind_blob(3, body)
        .bind(4, unix_time_ms())
        .bind(5, expected_version);
    TOVARN_TRY(row, lift(stmt.step()));
    if (row) {
      // Read back rather than computed, so a version at the end of the range fails instead of
      // wrapping.
      TOVARN_TRY(version, lift(stmt.integer(0)));
      outcome.kind = UpdateOutcome::Updated{version};
      // Steps the statement to its end, since SQLite refuses to commit while a writing statement
      // is unfinished.
      TOVARN_TRY_VOID(lift(stmt.run()));
    }
  }
  TOVARN_TRY_VOID(lift(txn.commit()));
  return outcome;
}

// Reading the revision and acting on it share one transaction; otherwise a push result could set
// the revision in between, and a row the server knows would vanish without a tombstone.
Result<void> LocalStore::delete_item(std::string_view ns, const ItemId& id) {
  TOVARN_TRY_VOID(check_ns(ns));
  auto& conn = impl_->conn;
  TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
  std::int64_t rev = 0;
  {
    TOVARN_TRY(stmt, lift(conn.prepare(kLiveRev)));
    stmt.bind_text(1, ns).bind_blob(2, id_bytes(id));
    TOVARN_TRY(row, lift(stmt.step()));
    // Only live rows are looked up, so deleting an item twice gives NotFound the second time.
    if (!row) return std::unexpected(SyncError::NotFound{id});
    TOVARN_TRY(value, lift(stmt.integer(0)));
    rev = value;
  }
  if (rev == 0) {
    // The server never saw it, so there is nothing to tell it.
    TOVARN_TRY(stmt, lift(conn.prepare(kRemove)));
    // If a push of this row is under way, apply_push_results finds it gone and writes the
    // tombstone then.
    TOVARN_TRY_VOID(lift(stmt.bind_text(1, ns).bind_blob(2, id_bytes(id)).run()));
  } else {
    TOVARN_TRY(stmt, lift(conn.prepare(kTombstone)));
    TOVARN_TRY_VOID(
        lift(stmt.bind_text(1, ns).bind_blob(2, id_bytes(id)).bind(3, unix_time_ms()).run()));
  }
  return lift(txn.commit());
}

Result<void> LocalStore::restore(std::string_view ns, const ItemId& id,
                                 std::span<const std::uint8_t> body) {
  TOVARN_TRY_VOID(check_ns(ns));
  TOVARN_TRY_VOID(check_body(body));
  auto& conn = impl_->conn;
  TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
  // Three states: empty for no row, true for a tombstone, false for a live row.
  std::optional<bool> deleted;
  {
    TOVARN_TRY(stmt, lift(conn.prepare(kRowDeleted)));
    stmt.bind_text(1, ns).bind_blob(2, id_bytes(id));
    TOVARN_TRY(row, lift(stmt.step()));
    if (row) {
      TOVARN_TRY(value, lift(stmt.integer(0)));
      deleted = value != 0;
    }
  }
  // An empty optional does not equal false, so only a live row is refused.
  if (deleted == false) return std::unexpected(SyncError::Exists{id});
  // Both statements take the same four parameters, so one set of binds serves either. The insert
  // cannot meet an existing key, because the lookup above ran under the same write lock.
  TOVARN_TRY(stmt, lift(conn.prepare(deleted ? kRevive : kInsert)));
  stmt.bind_text(1, ns).bind_blob(2, id_bytes(id)).bind_blob(3, body).bind(4, unix_time_ms());
  TOVARN_TRY_VOID(lift(stmt.run()));
  return lift(txn.commit());
}

// A tombstone gives an empty result, just like an item that has no row.
Result<std::optional<StoredItem>> LocalStore::get(std::string_view ns, const ItemId& id) {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kGet)));
  stmt.bind_text(1, ns).bind_blob(2, id_bytes(id));
  TOVARN_TRY(row, lift(stmt.step()));
  if (!row) return std::optional<StoredItem>{};
  TOVARN_TRY(item, read_stored_item(stmt));
  return std::optional<StoredItem>(std::move(item));
}

Result<std::vector<StoredItem>> LocalStore::list(std::string_view ns) {
  std::vector<StoredItem> rows;
  {
    TOVARN_TRY(stmt, lift(impl_->conn.prepare(kList)));
    stmt.bind_text(1, ns);
    for (;;) {
      TOVARN_TRY(row, lift(stmt.step()));
      if (!row) break;
      TOVARN_TRY(item, read_stored_item(stmt));
      rows.push_back(std::move(item));
    }
  }
  // Newest change first, then by id in byte order (as SQLite compares blobs). Ids are unique
  // within a namespace, so no two keys are equal.
  struct Key {
    std::int64_t modified;
    // Points into `rows`, which must not grow or be reordered while the keys are in use.
    const ItemId* id;
    std::size_t row;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back({rows[i].modified, &rows[i].id, i});
  // Sorts the small keys rather than the items. Rows with times 20, 20 and 30 and ids b, a and c
  // come out as c, a, b.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.id->bytes < b.id->bytes;
  });
  std::vector<StoredItem> items;
  items.reserve(rows.size());
  // Each index occurs once, so no row is moved from twice. Bodies change owner without being
  // copied.
  for (const Key& key : keys) items.push_back(std::move(rows[key.row]));
  return items;
}

Result<std::uint64_t> LocalStore::count_dirty(std::string_view ns) {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kCountDirty)));
  stmt.bind_text(1, ns);
  TOVARN_TRY(row, lift(stmt.step()));
  if (!row) return std::uint64_t{0};
  TOVARN_TRY(count, read_non_negative(stmt, 0));
  return static_cast<std::uint64_t>(count);
}

Result<std::vector<ConflictRow>> LocalStore::conflicts(std::string_view ns) {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kConflicts)));
  stmt.bind_text(1, ns);
  std::vector<ConflictRow> rows;
  for (;;) {
    TOVARN_TRY(row, lift(stmt.step()));
    if (!row) break;
    TOVARN_TRY(conflict_id, lift(stmt.integer(0)));
    TOVARN_TRY(item_id, read_id(stmt, 1));
    TOVARN_TRY(deleted, lift(stmt.integer(2)));
    TOVARN_TRY(body, lift(stmt.blob(3)));
    TOVARN_TRY(modified, lift(stmt.integer(4)));
    // The body is copied now, because the next step invalidates the span.
    rows.push_back(
        ConflictRow{conflict_id, item_id, deleted != 0, {body.begin(), body.end()}, modified});
  }
  return rows;
}

// The id alone selects the row, as conflict_id is the key across all namespaces. An id dropped
// before gives ConflictNotFound.
Result<void> LocalStore::drop_conflict(std::int64_t conflict_id) {
  auto& conn = impl_->conn;
  TOVARN_TRY(stmt, lift(conn.prepare(kDropConflict)));
  TOVARN_TRY_VOID(lift(stmt.bind(1, conflict_id).run()));
  if (conn.changes() == 0) return std::unexpected(SyncError::ConflictNotFound{conflict_id});
  return {};
}

// The order matters: overwriting is switched on before the rows are deleted, VACUUM waits for the
// commit because SQLite refuses it inside a transaction, and the checkpoint comes last because
// VACUUM itself writes through the log. A failure after the commit leaves the rows deleted.
Result<void> LocalStore::wipe() {
  auto& conn = impl_->conn;
  TOVARN_TRY_VOID(lift(conn.exec("PRAGMA secure_delete = 1")));
  {
    TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
    TOVARN_TRY_VOID(
        lift(conn.exec("DELETE FROM items; DELETE FROM cursors; DELETE FROM conflicts;")));
    TOVARN_TRY_VOID(lift(txn.commit()));
  }
  TOVARN_TRY_VOID(lift(conn.exec("VACUUM")));
  return checkpoint();
}

Result<void> LocalStore::checkpoint() {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kCheckpoint)));
  TOVARN_TRY(row, lift(stmt.step()));
  (void)row;
  return {};
}

// The number means something only next to an earlier one from this same store. A missing row is an
// error, since an invented number could pass for a real answer.
Result<std::int64_t> LocalStore::data_version() {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kDataVersion)));
  TOVARN_TRY(row, lift(stmt.step()));
  if (!row) return std::unexpected(sqlite_error(db::mismatch("PRAGMA data_version gave no row")));
  return lift(stmt.integer(0));
}

// Each change carries its row's version; the caller hands that back in PushedChange so that
// apply_push_results can recognise later edits.
Result<std::vector<DirtyChange>> LocalStore::dirty_changes(std::string_view ns) {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kDirtyChanges)));
  stmt.bind_text(1, ns);
  std::vector<DirtyChange> changes;
  for (;;) {
    TOVARN_TRY(row, lift(stmt.step()));
    if (!row) break;
    TOVARN_TRY(id, read_id(stmt, 0));
    TOVARN_TRY(rev, read_non_negative(stmt, 1));
    TOVARN_TRY(deleted, lift(stmt.integer(2)));
    TOVARN_TRY(body, lift(stmt.blob(3)));
    TOVARN_TRY(version, lift(stmt.integer(4)));
    DirtyChange change{Change{id, static_cast<std::uint64_t>(rev), deleted != 0, {}}, version};
    // A deletion goes out with an empty body, whatever the row holds.
    if (!change.change.deleted) change.change.body.assign(body.begin(), body.end());
    changes.push_back(std::move(change));
  }
  return changes;
}

// Without a stored cursor the answer is 0. wipe removes the cursors too, so every namespace is
// back at 0 afterwards.
Result<std::uint64_t> LocalStore::last_seq(std::string_view ns) {
  TOVARN_TRY(stmt, lift(impl_->conn.prepare(kLastSeq)));
  stmt.bind_text(1, ns);
  TOVARN_TRY(row, lift(stmt.step()));
  if (!row) return std::uint64_t{0};
  TOVARN_TRY(seq, read_non_negative(stmt, 0));
  return static_cast<std::uint64_t>(seq);
}

// Neither begins nor commits a transaction; both callers hold one. It overwrites without looking
// at the dirty mark, so they must first have skipped the local change or saved it as a conflict.
Result<void> LocalStore::Impl::take_server_version(std::string_view ns, const Item& item) {
  // A deletion on the server removes the row outright and keeps no tombstone, as nothing is left
  // to push. Having no such row is fine.
  if (item.deleted) {
    TOVARN_TRY(stmt, lift(conn.prepare(kRemove)));
    return lift(stmt.bind_text(1, ns).bind_blob(2, id_bytes(item.id)).run());
  }
  if (item.rev > static_cast<std::uint64_t>(kInt64Max)) {
    return std::unexpected(SyncError::OutOfRange{item.rev});
  }
  // The row is left alone when it is live at the same revision: typically this device's own
  // accepted change coming back.
  TOVARN_TRY(stmt, lift(conn.prepare(kTakeIn)));
  stmt.bind_text(1, ns)
      .bind_blob(2, id_bytes(item.id))
      .bind(3, static_cast<std::int64_t>(item.rev))
      .bind_blob(4, item.body)
      .bind(5, static_cast<std::int64_t>(item.modified))
      .bind_text(6, item.device);
  return lift(stmt.run());
}

// The whole batch is one transaction: an error at any entry rolls back the answers before it, so
// their rows stay dirty.
Result<std::uint64_t> LocalStore::apply_push_results(std::string_view ns,
                                                     std::span<const PushedChange> pushed,
                                                     std::span<const PushResult> results) {
  auto& conn = impl_->conn;
  TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
  std::uint64_t conflicts = 0;
  // Answers belong to pushes by position. A pushed row without an answer is not touched and stays
  // dirty.
  auto n = std::min(pushed.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    const PushedChange& entry = pushed[i];
    if (auto accepted = std::get_if<PushResult::Accepted>(&results[i].value)) {
      if (accepted->rev > static_cast<std::uint64_t>(kInt64Max)) {
        return std::unexpected(SyncError::OutOfRange{accepted->rev});
      }
      auto rev = static_cast<std::int64_t>(accepted->rev);
      // A row edited while the push was under way has another version and stays dirty.
      TOVARN_TRY(stmt, lift(conn.prepare(kAccept)));
      stmt.bind_text(1, ns).bind_blob(2, id_bytes(entry.id)).bind(3, rev).bind(4, entry.version);
      TOVARN_TRY_VOID(lift(stmt.run()));
      // Read before another statement changes the count. SQLite counts matched rows even when
      // their values stay the same, so zero means there is no row.
      if (conn.changes() > 0) {
        // Has an effect only on a tombstone that kAccept has just marked clean; a live row is left
        // in place.
        TOVARN_TRY(forget, lift(conn.prepare(kForgetAcceptedTombstone)));
        TOVARN_TRY_VOID(lift(forget.bind_text(1, ns).bind_blob(2, id_bytes(entry.id)).run()));
      } else {
        // Deleted here before the server had ever seen it: the server has it now, so the
        // deletion must follow.
        TOVARN_TRY(gone, lift(conn.prepare(kAcceptedButGone)));
        gone.bind_text(1, ns).bind_blob(2, id_bytes(entry.id)).bind(3, rev).bind(4, unix_time_ms());
        TOVARN_TRY_VOID(lift(gone.run()));
      }
    } else {
      const auto& conflict = std::get<PushResult::Conflict>(results[i].value);
      {
        // Must come before the server's version is taken in or the row removed, as either destroys
        // the local content.
        TOVARN_TRY(copy, lift(conn.prepare(kCopyToConflicts)));
        TOVARN_TRY_VOID(lift(copy.bind_text(1, ns).bind_blob(2, id_bytes(entry.id)).run()));
      }
      // Counts the server's answer, even when the row was already gone and nothing was copied.
      ++conflicts;
      if (conflict.server) {
        TOVARN_TRY_VOID(impl_->take_server_version(ns, *conflict.server));
      } else {
        // The server holds no version, so the row goes as well; the local content remains only in
        // the conflicts table.
        TOVARN_TRY(remove, lift(conn.prepare(kRemove)));
        TOVARN_TRY_VOID(lift(remove.bind_text(1, ns).bind_blob(2, id_bytes(entry.id)).run()));
      }
    }
  }
  TOVARN_TRY_VOID(lift(txn.commit()));
  return conflicts;
}

// Items and cursor commit together, so an interrupted pull never leaves the cursor past items that
// were not stored.
Result<std::uint64_t> LocalStore::apply_pulled(std::string_view ns, std::span<const Item> items,
                                               std::uint64_t cursor) {
  auto& conn = impl_->conn;
  TOVARN_TRY(txn, lift(db::Transaction::begin(conn)));
  std::uint64_t taken = 0;
  for (const Item& item : items) {
    // An item without a row counts as clean and is taken in.
    bool dirty = false;
    {
      TOVARN_TRY(stmt, lift(conn.prepare(kRowDirty)));
      stmt.bind_text(1, ns).bind_blob(2, id_bytes(item.id));
      TOVARN_TRY(row, lift(stmt.step()));
      if (row) {
        TOVARN_TRY(flag, lift(stmt.integer(0)));
        dirty = flag != 0;
      }
    }
    // A local change wins for now; the next push lets the server decide.
    if (dirty) continue;
    TOVARN_TRY_VOID(impl_->take_server_version(ns, item));
    // Also counts items whose row was already up to date and deletions of rows not held here.
    ++taken;
  }
  // Still ahead of the commit, so an out-of-range cursor undoes the whole page.
  if (cursor > static_cast<std::uint64_t>(kInt64Max)) {
    return std::unexpected(SyncError::OutOfRange{cursor});
  }
  {
    // Written for an empty page too, and moves past items skipped because their rows are dirty.
    TOVARN_TRY(stmt, lift(conn.prepare(kSetCursor)));
    TOVARN_TRY_VOID(lift(stmt.bind_text(1, ns).bind(2, static_cast<std::int64_t>(cursor)).run()));
  }
  TOVARN_TRY_VOID(lift(txn.commit()));
  return taken;
}

}  // namespace tovarn::sync
