#pragma once
// A thin RAII layer over SQLite's C interface: a connection that keeps its statements prepared,
// borrowed statements that reset themselves, and an immediate transaction guard. Reads check
// each value's storage class, so a damaged file fails instead of being misread.

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tovarn/base/result.hpp"
#include "tovarn/sync/error.hpp"

namespace tovarn::sync::db {

template <class T>
using DbResult = base::Result<T, DatabaseError>;

// A statement borrowed from its connection's cache; reset when it goes out of scope. A failed
// bind is kept and reported by the next step, so callers can bind without checking each one.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind_text(int index, std::string_view text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // True when a row is ready, false when the statement has finished.
  [[nodiscard]] DbResult<bool> step();
  // Steps until the statement finishes, ignoring any rows.
  [[nodiscard]] DbResult<void> run();

  [[nodiscard]] DbResult<std::int64_t> integer(int column) const;
  [[nodiscard]] DbResult<std::span<const std::uint8_t>> blob(int column) const;
  [[nodiscard]] DbResult<std::string_view> text(int column) const;  // valid UTF-8

 private:
  [[nodiscard]] DbResult<void> expect_type(int column, int type) const;
  void note_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int bind_error_ = SQLITE_OK;
};

class Connection {
 public:
  [[nodiscard]] static DbResult<Connection> open(const std::string& path, int flags);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  // `sql` must outlive the connection (a literal): it keys the statement cache.
  [[nodiscard]] DbResult<Statement> prepare(const char* sql);
  // Runs one or more statements that return no rows the caller needs.
  [[nodiscard]] DbResult<void> exec(const char* sql);

  [[nodiscard]] std::int64_t changes() const { return sqlite3_changes64(db_); }
  [[nodiscard]] bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  [[nodiscard]] DatabaseError error(int rc) const;
  [[nodiscard]] sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE, so the write lock is taken up front and two writers never deadlock on an
// upgrade. Rolled back when dropped without a successful commit.
class Transaction {
 public:
  [[nodiscard]] static DbResult<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] DbResult<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// The error for a value of the wrong storage class or text that is not UTF-8.
DatabaseError mismatch(std::string message);

}  // namespace tovarn::sync::db
