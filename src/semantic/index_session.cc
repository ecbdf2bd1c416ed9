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

Result<const StoredVectors*> IndexSession::vectors() {
  if (!vectors_.has_value()) {
    auto loaded = StoredVectors::load(connection_);
    if (!loaded.has_value()) return loaded.error();
    vectors_.emplace(std::move(loaded).value());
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
