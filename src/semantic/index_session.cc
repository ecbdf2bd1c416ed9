#include "semantic/index_session.h"

namespace cairn::semantic {

Result<LentStatement> IndexSession::statement(std::string_view sql) {
  auto kept = statements_.find(sql);
  if (kept == statements_.end()) {
    auto prepared = connection_.prepare(sql);
    if (!prepared.has_value()) return prepared.error();
    kept = statements_.emplace(std::string(sql), std::move(prepared).value()).first;
  }
  return LentStatement(kept->second);
}

// SQLite's count of commits that other connections made to the file, as this connection has seen
// them; its own commits leave it as it is.
Result<std::int64_t> IndexSession::data_version() {
  auto statement = this->statement("PRAGMA data_version");
  if (!statement.has_value()) return statement.error();
  auto row = (*statement)->step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error{"no data version"};
  return (*statement)->column_int64(0);
}

Result<const StoredVectors*> IndexSession::vectors() {
  // Read before the vectors: a commit that lands between the two is seen at the next call.
  auto version = data_version();
  if (!version.has_value()) return version.error();
  if (vectors_.has_value() && *version != vectors_data_version_) vectors_.reset();
  if (!vectors_.has_value()) {
    auto loaded = StoredVectors::load(connection_);
    if (!loaded.has_value()) return loaded.error();
    vectors_.emplace(std::move(loaded).value());
    vectors_data_version_ = *version;
  }
  return &*vectors_;
}

void IndexSession::vector_committed(std::int64_t rowid, std::span<const float> vector) {
  if (vectors_.has_value()) vectors_->put(rowid, vector);
}

void IndexSession::vector_removal_committed(std::int64_t rowid) {
  if (vectors_.has_value()) vectors_->remove(rowid);
}

}  // namespace cairn::semantic
