#pragma once

// Move-only owners of SQLite's C resources: a connection, a prepared statement and a transaction that
// rolls back unless committed. Failures carry SQLite's own error text, unchanged. A connection and its
// statements belong to one thread at a time.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace cairn::sqlite {

class Statement;

class Connection {
 public:
  // `flags` are SQLite's open flags (SQLITE_OPEN_READWRITE, ...). On failure the half-opened handle is
  // closed and SQLite's text is returned.
  static Result<Connection> open(const std::string& filename, int flags);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements separated by ";".
  Result<void> execute(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares one statement that gives no rows, binds ?1, ?2, ... and runs it.
  template <class... Values>
  Result<void> run(std::string_view sql, const Values&... values);
  void set_busy_timeout(int timeout_ms);

  std::string error_text() const;
  sqlite3* get() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL's ?1.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::span<const unsigned char> bytes);  // a blob

  // Binds ?1, ?2, ... in order.
  template <class... Values>
  Result<void> bind_all(const Values&... values) {
    int index = 0;
    Result<void> bound;
    ((bound.has_value() ? (bound = bind(++index, values), 0) : 0), ...);
    return bound;
  }

  // True for a row, false when done.
  Result<bool> step();
  // Steps to the end, for statements that give no rows.
  Result<void> run();
  void reset();

  int column_type(int column) const { return sqlite3_column_type(statement_, column); }
  std::int64_t column_int64(int column) const { return sqlite3_column_int64(statement_, column); }
  double column_double(int column) const { return sqlite3_column_double(statement_, column); }
  std::string column_text(int column) const;
  std::span<const unsigned char> column_blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  Error last_error() const;

  sqlite3* db_;
  sqlite3_stmt* statement_;
};

template <class... Values>
Result<void> Connection::run(std::string_view sql, const Values&... values) {
  auto statement = prepare(sql);
  if (!statement.has_value()) return statement.error();
  if (auto bound = statement->bind_all(values...); !bound.has_value()) return bound.error();
  return statement->run();
}

// How a transaction takes the file's write lock. A deferred one asks for it at its first write, and when
// it has read by then SQLite refuses at once rather than wait for another connection's writer (the busy
// time-out does not apply); an immediate one takes the lock at BEGIN, waiting up to the busy time-out.
// A transaction that reads and then writes what it read takes the lock at once.
enum class TransactionKind { kDeferred, kImmediate };

// "BEGIN DEFERRED" or "BEGIN IMMEDIATE" now, "ROLLBACK" at destruction unless commit() succeeded; the
// rollback's own failure is ignored.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, TransactionKind kind = TransactionKind::kDeferred);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Resets every statement of the connection that is still on a row, then commits.
  Result<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

// A part of a transaction that can be undone alone: "SAVEPOINT" now; at destruction, unless release()
// succeeded, its changes are rolled back and the transaction around it goes on.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& connection);
  Savepoint(Savepoint&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  Result<void> release();

 private:
  explicit Savepoint(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace cairn::sqlite
