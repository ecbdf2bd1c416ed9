#pragma once

// The semantic worker's hold on the open index file: the read-write connection, the statements the
// index's writers and readers keep prepared on it, and every stored vector held in memory for the
// scans. The vectors are read from the file when first needed after the open, and from then on follow
// each write of this session once it has committed, so they never disagree with the file; every open
// (also the fresh file of a repair) starts a new session that reads them again. Another program on the
// same data folder writes the file too: when the file shows a commit of another connection, the vectors
// are read again before they are used. Worker thread only.

#include <cstdint>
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

  // Every stored vector as the file has them: read on the first call of the session, again after a
  // read that failed, and again when another connection has committed since they were read.
  Result<const StoredVectors*> vectors();

  // A write of the note_embeddings row `rowid` has committed. Nothing to do while the vectors are not
  // read: they will be read as the file now has them.
  void vector_committed(std::int64_t rowid, std::span<const float> vector);
  void vector_removal_committed(std::int64_t rowid);

 private:
  Result<std::int64_t> data_version();

  // Declared first so that it is closed last, after every statement prepared on it is finalised (a
  // connection with live statements would stay open and keep the file).
  sqlite::Connection connection_;
  std::map<std::string, sqlite::Statement, std::less<>> statements_;  // by their SQL
  std::optional<StoredVectors> vectors_;
  std::int64_t vectors_data_version_ = 0;  // the file's data_version when vectors_ was read
};

}  // namespace cairn::semantic
