#include "semantic/status.h"

#include <string_view>
#include <system_error>

#include "base/json_write.h"
#include "base/language.h"
#include "semantic/messages.h"

namespace cairn::semantic {
namespace {

// The worker's state and error, copied under its lock. Taking the lock can only fail in a broken
// process; the status then says so instead of failing.
WorkerState copy_worker_state(const WorkerStatus& worker) {
  try {
    return worker.get();
  } catch (const std::system_error&) {
    return WorkerState{"error", std::string(localized(kStatusUnavailable))};
  }
}

std::optional<std::uint64_t> count_rows(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement.has_value()) return std::nullopt;
  auto row = statement->step();
  if (!row.has_value() || !*row) return std::nullopt;
  const std::int64_t count = statement->column_int64(0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

SemanticStatus read_semantic_status(const std::filesystem::path& db_path, const WorkerStatus& worker) {
  WorkerState state = copy_worker_state(worker);
  SemanticStatus status;
  status.state = std::move(state.state);
  status.error = std::move(state.error);
  auto connection = open_semantic_db_readonly(db_path);
  if (!connection.has_value()) return status;
  const auto total = count_rows(*connection, "SELECT COUNT(*) FROM notes");
  const auto indexed = count_rows(*connection, "SELECT COUNT(*) FROM note_embeddings");
  if (total && indexed) {
    status.total = *total;
    status.indexed = *indexed;
  }
  return status;
}

ordered_json serialize_semantic_status(const SemanticStatus& status) {
  ordered_json out = ordered_json::object();
  out["modelId"] = status.model_id;
  out["state"] = status.state;
  out["error"] = status.error ? ordered_json(*status.error) : ordered_json(nullptr);
  out["indexed"] = status.indexed;
  out["total"] = status.total;
  return out;
}

}  // namespace cairn::semantic
