#pragma once

// The semantic service's status as the page shows it: which model, what the worker is doing and how
// many notes have vectors. Read on the asking thread over its own query-only connection, never through
// the worker, so it answers even while the worker is busy. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "semantic/index_db.h"
#include "semantic/worker_status.h"

namespace cairn::semantic {

struct SemanticStatus {
  std::string model_id{kEmbeddingModelId};
  std::string state;                 // "idle", "loading", "ready" or "error"
  std::optional<std::string> error;  // the model-load failure, or why the index is unavailable
  std::uint64_t indexed = 0;         // notes with a vector
  std::uint64_t total = 0;           // notes
};

// A failure of a reader on its own connection, passed on; when it says the file is damaged the worker
// is asked to check and rebuild it.
Error pass_on_read_failure(const WorkerStatus& worker, Error failure);

// The status, or the failure of a damaged file (reported to the worker). A file that is missing, busy
// or not yet set up shows 0 and 0 beside the worker's state.
Result<SemanticStatus> read_semantic_status_or_damage(const std::filesystem::path& db_path, const WorkerStatus& worker);

// Never fails: a damaged file shows as the state "error" with the reason in the message language and
// 0 and 0; otherwise as read_semantic_status_or_damage.
SemanticStatus read_semantic_status(const std::filesystem::path& db_path, const WorkerStatus& worker);

// {"modelId", "state", "error", "indexed", "total"}, with null for no error.
ordered_json serialize_semantic_status(const SemanticStatus& status);

}  // namespace cairn::semantic
