#pragma once

// The semantic worker's hold on the open index file: the read-write connection, the statements the
// index's writers and readers keep prepared on it, and every stored vector held in memory for the
// scans. The vectors are read from the file when first needed after the open, and from then on follow
// each write only once it has committed, so they never disagree with the file; every open (also the
// fresh file of a repair) starts a new session that reads them again. Worker thread only.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/sqlite.h"
#include "semantic/stored_vectors.h"

namespace cairn::semantic {

class IndexSession;

// A kept statement lent out for one use: reset, with its bindings cleared, when the loan ends, so that
// no statement is left on a row (which would hold back the log's checkpoint) or with stale values.
class LentStatement {
 public:
  explicit LentStatement(sqlite::Statement& statement) : statement_(&statement) {}
  LentStatement(LentStatement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  LentStatement& operator=(LentStatement&&) = delete;
  LentStatement(const LentStatement&) = delete;
  LentStatement& operator=(const LentStatement&) = delete;
  ~LentStatement() {
    if (statement_ != nullptr) statement_->reset();
  }

  sqlite::Statement* operator->() const { return statement_; }
  sqlite::Statement& operator*() const { return *statement_; }

 private:
  sqlite::Statement* statement_;
};

class IndexSession {
 public:
  explicit IndexSession(sqlite::Connection connection) : connection_(std::move(connection)) {}

  sqlite::Connection& connection() { return connection_; }

  // The statement of `sql`, prepared on its first use in this session and kept; fails with SQLite's text
  // when it cannot be prepared (and is tried again at the next use).
  Result<LentStatement> statement(std::string_view sql);

  // Every stored vector, read from the file on the first call of the session (and again after a read
  // that failed).
  Result<const StoredVectors*> vectors();

  // A write of the note_embeddings row `rowid` has committed. Nothing to do while the vectors are not
  // read: they will be read as the file now has them.
  void vector_committed(std::int64_t rowid, std::span<const float> vector);
  void vector_removal_committed(std::int64_t rowid);

 private:
  // Declared first so that it is closed last, after every statement prepared on it is finalised (a
  // connection with live statements would stay open and keep the file).
  sqlite::Connection connection_;
  std::map<std::string, sqlite::Statement, std::less<>> statements_;  // by their SQL
  std::optional<StoredVectors> vectors_;
};

}  // namespace cairn::semantic
