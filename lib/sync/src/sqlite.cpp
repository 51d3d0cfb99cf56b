/*
 * Wraps SQLite's C calls so that failures come back as DatabaseError values and handles are
 * released by scope. A Connection owns the database handle and its cache of prepared statements;
 * prepare lends one out as a Statement, which is bound, stepped, read by column and reset when it
 * goes. Two live Statements for the same text would share one SQLite statement, so the first must
 * be gone before the text is prepared again. A Transaction points at its Connection, which must
 * not move or die before it.
 */
#include "sqlite.hpp"

#include <fmt/format.h>

#include <utility>

#include "tovarn/text/text.hpp"

namespace tovarn::sync::db {
namespace {

// The statement cache is keyed by address, so every text given to prepare is one object.
constexpr char kBegin[] = "BEGIN IMMEDIATE";
constexpr char kCommit[] = "COMMIT";

// SQLite binds a null pointer as NULL, so empty values point here instead.
constexpr std::uint8_t kEmpty[1] = {0};

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

DatabaseError error_of(sqlite3* db, int rc) {
  // The connection's message belongs to its last call; fall back to the code's own text when
  // the two differ (a deferred bind error, for instance).
  int code = db ? sqlite3_extended_errcode(db) : rc;
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  if (db && (code & 0xff) == (rc & 0xff)) return {code, sqlite3_errmsg(db)};
  return {rc, sqlite3_errstr(rc)};
}

}  // namespace

DatabaseError mismatch(std::string message) {
  return {SQLITE_MISMATCH, std::move(message)};
}

// The source is left with a null statement, so its destructor does not reset the one that moved
// here.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(other.bind_error_) {}

// The statement is not finalized, as the cache still owns it. Resetting ends an unfinished read,
// which would otherwise keep its snapshot open, and clearing drops the bound pointers to the
// caller's memory.
Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

// Keeps the first failure; later ones do not replace it.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

// SQLITE_STATIC means SQLite takes no copy: the bytes must stay alive and unchanged until the last
// step. The same goes for bind_blob.
Statement& Statement::bind_text(int index, std::string_view text) {
  const char* p = text.empty() ? reinterpret_cast<const char*>(kEmpty) : text.data();
  note_bind(sqlite3_bind_text64(stmt_, index, p, text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  const void* p = bytes.empty() ? kEmpty : bytes.data();
  note_bind(sqlite3_bind_blob64(stmt_, index, p, bytes.size(), SQLITE_STATIC));
  return *this;
}

// A kept bind error is never cleared, so each further step of this Statement fails with it too and
// SQLite is not called.
DbResult<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK)
    return std::unexpected(DatabaseError{bind_error_, sqlite3_errstr(bind_error_)});
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

DbResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

// Asked before the value is fetched, because SQLite's column getters convert silently: text "12"
// would read as the integer 12.
DbResult<void> Statement::expect_type(int column, int type) const {
  int actual = sqlite3_column_type(stmt_, column);
  if (actual == type) return {};
  const char* name = sqlite3_column_name(stmt_, column);
  return std::unexpected(mismatch(fmt::format("invalid column type {} at index {}, name {}",
                                              type_name(actual), column, name ? name : "?")));
}

DbResult<std::int64_t> Statement::integer(int column) const {
  if (auto ok = expect_type(column, SQLITE_INTEGER); !ok) return std::unexpected(ok.error());
  return sqlite3_column_int64(stmt_, column);
}

// The span points into SQLite's memory and ends with the next step or reset, so callers copy what
// they keep.
DbResult<std::span<const std::uint8_t>> Statement::blob(int column) const {
  if (auto ok = expect_type(column, SQLITE_BLOB); !ok) return std::unexpected(ok.error());
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  // SQLite gives a null pointer for a blob of length zero, which is a valid value here.
  if (!p) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(p, n);
}

DbResult<std::string_view> Statement::text(int column) const {
  if (auto ok = expect_type(column, SQLITE_TEXT); !ok) return std::unexpected(ok.error());
  // Fetched before the byte count, so that the count belongs to the UTF-8 form.
  auto p = sqlite3_column_text(stmt_, column);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  if (!p) return std::string_view{};
  if (!text::is_utf8({p, n})) {
    const char* name = sqlite3_column_name(stmt_, column);
    return std::unexpected(
        mismatch(fmt::format("invalid UTF-8 at index {}, name {}", column, name ? name : "?")));
  }
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

DbResult<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. The message lives in that handle,
    // so it is copied before the close.
    DatabaseError e = db ? DatabaseError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)}
                         : DatabaseError{rc, sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// A moved-from map may still hold entries; clearing it keeps the source from finalizing statements
// that now belong here.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() {
  close();
}

// Statements go first: sqlite3_close_v2 keeps a connection alive in the background while any of
// its statements remain.
void Connection::close() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

DatabaseError Connection::error(int rc) const {
  return error_of(db_, rc);
}

// Compiles only the first statement of the text, so scripts of several go through exec.
DbResult<Statement> Connection::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    it = cache_.emplace(sql, stmt).first;
  }
  return Statement(db_, it->second);
}

DbResult<void> Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

// When BEGIN fails no Transaction exists, so nothing gets rolled back.
DbResult<Transaction> Transaction::begin(Connection& conn) {
  auto stmt = conn.prepare(kBegin);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto ok = stmt->run(); !ok) return std::unexpected(std::move(ok).error());
  return Transaction(conn);
}

// The pointer is given up first, so the destructor does nothing afterwards, whatever the outcome.
// A Transaction can therefore be committed only once.
DbResult<void> Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  DbResult<void> ok;
  {
    // The inner scope resets the COMMIT statement before a ROLLBACK is tried.
    auto stmt = conn->prepare(kCommit);
    ok = stmt ? stmt->run() : DbResult<void>(std::unexpected(stmt.error()));
  }
  // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then have nothing
  // to undo. Otherwise, after a busy COMMIT for example, it is still open and would block later
  // ones.
  if (!ok && conn->in_transaction()) {
    // What the caller needs is COMMIT's error; a failing ROLLBACK adds nothing to it.
    (void)conn->exec("ROLLBACK");
  }
  return ok;
}

Transaction::~Transaction() {
  if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

}  // namespace tovarn::sync::db
