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
  std::optional<std::string> error;  // the worker's stored model-load failure
  std::uint64_t indexed = 0;         // notes with a vector
  std::uint64_t total = 0;           // notes
};

// Never fails: a database that cannot be opened or counted shows 0 and 0 beside the worker's state.
SemanticStatus read_semantic_status(const std::filesystem::path& db_path, const WorkerStatus& worker);

// {"modelId", "state", "error", "indexed", "total"}, with null for no error.
ordered_json serialize_semantic_status(const SemanticStatus& status);

}  // namespace cairn::semantic
