/*
 * Puts the status together from two sources: the worker's state, copied first, and two row counts
 * read from the index file. Failures are sorted by their message: one that means corruption
 * travels up as an error and is reported to the worker, while the rest leave the counts at zero.
 * read_semantic_status wraps the failing variant and turns its error into an ordinary status that
 * can be serialized like any other.
 */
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

// Failures of prepare and step keep their message, which read_counts needs to tell damage from a
// busy or unfinished file. A negative count becomes 0 because the cast would turn -1 into
// 18446744073709551615.
Result<std::uint64_t> count_rows(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement.has_value()) return statement.error();
  auto row = statement->step();
  if (!row.has_value()) return row.error();
  if (!*row) return std::uint64_t{0};
  const std::int64_t count = statement->column_int64(0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The two counts; 0 and 0 when the file is missing, busy or not yet set up, a failure only when the
// file is damaged.
Result<void> read_counts(const std::filesystem::path& db_path, SemanticStatus& status) {
  auto connection = open_semantic_db_readonly(db_path);
  if (!connection.has_value()) {
    if (is_corruption_error(connection.error().message)) return connection.error();
    return {};
  }
  // Both queries run before either result is judged, so damage met in only one of the tables is
  // still found.
  const auto total = count_rows(*connection, "SELECT COUNT(*) FROM notes");
  const auto indexed = count_rows(*connection, "SELECT COUNT(*) FROM note_embeddings");
  for (const auto* count : {&total, &indexed}) {
    if (!count->has_value() && is_corruption_error(count->error().message)) return count->error();
  }
  // Both counts are set or neither is: if only the second query fails, the page gets 0 of 0, not a
  // misleading 0 of 120.
  if (total.has_value() && indexed.has_value()) {
    status.total = *total;
    status.indexed = *indexed;
  }
  return {};
}

}  // namespace

// The failure comes back unchanged whether or not it was reported, so a caller can return the
// result directly.
Error pass_on_read_failure(const WorkerStatus& worker, Error failure) {
  if (is_corruption_error(failure.message)) worker.report_corruption();
  return failure;
}

Result<SemanticStatus> read_semantic_status_or_damage(const std::filesystem::path& db_path,
                                                      const WorkerStatus& worker) {
  // One copy supplies both state and error, so the two belong together. It is taken before the
  // file is read, so a corruption reported further down does not show in it.
  WorkerState state = copy_worker_state(worker);
  SemanticStatus status;
  status.state = std::move(state.state);
  status.error = std::move(state.error);
  if (auto counted = read_counts(db_path, status); !counted.has_value()) {
    return pass_on_read_failure(worker, counted.error());
  }
  return status;
}

SemanticStatus read_semantic_status(const std::filesystem::path& db_path, const WorkerStatus& worker) {
  auto status = read_semantic_status_or_damage(db_path, worker);
  if (status.has_value()) return std::move(status).value();
  // Starts from a fresh status, so the worker's own state is dropped and both counts stay 0.
  SemanticStatus damaged;
  damaged.state = "error";
  damaged.error = std::string(localized(kIndexUnavailableBecause)) + status.error().message;
  return damaged;
}

ordered_json serialize_semantic_status(const SemanticStatus& status) {
  ordered_json out = ordered_json::object();
  out["modelId"] = status.model_id;
  out["state"] = status.state;
  // Both branches are made ordered_json so that they share one type; the key is present even
  // without an error.
  out["error"] = status.error ? ordered_json(*status.error) : ordered_json(nullptr);
  out["indexed"] = status.indexed;
  out["total"] = status.total;
  return out;
}

}  // namespace cairn::semantic
