/*
 * Turns SQLite's C result codes into Result values and ties handles, transactions and savepoints
 * to object lifetimes. A Connection prepares Statements, which are bound, stepped and read column
 * by column, then reset before they are bound again. Transaction and Savepoint send plain SQL
 * through a Connection they only point to, so it must outlive them and stay where it is. In the
 * move-only types a null pointer means nothing is left to close or undo.
 */
#include "base/sqlite.h"

namespace cairn::sqlite {

Result<Connection> Connection::open(const std::string& filename, int flags) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message belongs to it,
    // so the text is copied before the close. Without a handle only the code can be translated.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close_v2(db);
    return Error{std::move(text)};
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // With statements still unfinalized, sqlite3_close_v2 postpones the real close until the last
    // one is finalized, so a Statement may outlive its Connection.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void> Connection::execute(const std::string& sql) {
  char* message = nullptr;
  // Execution stops at the first failing statement; the effects of earlier ones stay unless a
  // surrounding transaction is rolled back.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return Error{std::move(text)};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed because a view need not end in a null byte. Only the first statement in
  // the text is compiled.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return Error{sqlite3_errmsg(db_)};
  }
  return Statement(db_, statement);
}

void Connection::set_busy_timeout(int timeout_ms) { sqlite3_busy_timeout(db_, timeout_ms); }

std::string Connection::error_text() const { return sqlite3_errmsg(db_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// The text describes the connection's latest failed call, so it must be read before anything else
// uses that connection.
Error Statement::last_error() const { return Error{sqlite3_errmsg(db_)}; }

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLite binds NULL for a null pointer; an empty view may have one, and an empty text is no NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away once this
  // returns.
  if (sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return last_error();
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return last_error();
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) return last_error();
  return {};
}

Result<void> Statement::bind(int index, std::span<const unsigned char> bytes) {
  // As for texts: an empty span may have a null pointer, which SQLite would bind as NULL.
  const int code = bytes.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                 : sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) return last_error();
  return {};
}

Result<bool> Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return last_error();
}

Result<void> Statement::run() {
  while (true) {
    // Rows are discarded, so a statement that does return some still runs to its end.
    auto row = step();
    if (!row.has_value()) return row.error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(statement_);
  // A reset alone keeps the old bindings; clearing them makes a parameter that is not bound again
  // NULL.
  sqlite3_clear_bindings(statement_);
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // Asked after the text, since that call may convert the value and change its byte count.
  const int bytes = sqlite3_column_bytes(statement_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes))
                         : std::string();
}

// The span points into SQLite's own memory and ends with the next step, reset or finalization. A
// NULL and an empty blob both give an empty span.
std::span<const unsigned char> Statement::column_blob(int column) const {
  const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
  const int bytes = sqlite3_column_bytes(statement_, column);
  return blob != nullptr ? std::span<const unsigned char>(blob, static_cast<std::size_t>(bytes))
                         : std::span<const unsigned char>();
}

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  auto begun = connection.execute(kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun.has_value()) return begun.error();
  return Transaction(&connection);
}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)connection_->execute("ROLLBACK");
}

Result<Savepoint> Savepoint::begin(Connection& connection) {
  // The name is reused when savepoints nest; SQLite picks the newest match, so inner ones must end
  // before outer ones.
  auto begun = connection.execute("SAVEPOINT part");
  if (!begun.has_value()) return begun.error();
  return Savepoint(&connection);
}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to remove
  // it.
  if (connection_ != nullptr) (void)connection_->execute("ROLLBACK TO part; RELEASE part");
}

Result<void> Savepoint::release() {
  auto released = connection_->execute("RELEASE part");
  if (released.has_value()) connection_ = nullptr;
  return released;
}

Result<void> Transaction::commit() {
  // A reading statement left on a row keeps its snapshot of the log past the commit, and while it
  // does no checkpoint can reset the log, which then grows without end. Nothing may read on from
  // inside a finished transaction, so every such statement is reset here.
  for (sqlite3_stmt* statement = sqlite3_next_stmt(connection_->get(), nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(connection_->get(), statement)) {
    // A reset statement keeps its bindings, and stepping it again starts over from the first row.
    if (sqlite3_stmt_busy(statement) != 0) sqlite3_reset(statement);
  }
  auto committed = connection_->execute("COMMIT");
  // After a failed COMMIT the pointer stays, so the destructor still rolls back.
  if (committed.has_value()) connection_ = nullptr;
  return committed;
}

}  // namespace cairn::sqlite
