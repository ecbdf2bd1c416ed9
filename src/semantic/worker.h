#pragma once

// The semantic worker: the body of the thread that owns the index database's read-write connection and
// the embedding model. It serves requests one at a time in arrival order, loads the model when a
// request needs vectors and drops it after a quiet spell, publishes its state, and repairs a corrupt
// database by moving it aside, starting a fresh one and running a failed write once more.
//
// While the database cannot be opened (a lock held elsewhere, a folder that cannot be made, a failed
// repair) the worker says so in its status and tries again with a growing pause; index and delete
// requests that were already accepted wait for it, reads are answered as unavailable. When the channel
// is finished the worker serves what is queued, then returns.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "semantic/embedding_model.h"
#include "semantic/index_session.h"
#include "semantic/semantic_handle.h"
#include "semantic/worker_status.h"

namespace cairn::semantic {

// Returns when the channel is closed or finished and everything queued is served.
void run_semantic_worker(RequestChannel& channel, const std::filesystem::path& db_path,
                         const std::filesystem::path& cache_folder, WorkerStatus& status, const WorkerOptions& options);

// The worker's model and the failure of its last load.
struct ModelSlot {
  std::unique_ptr<EmbeddingModel> model;
  std::optional<std::string> load_error;
};

// The loaded model; else, unless a load failure is stored, loads it. On failure stores and logs the
// failure in the current message language and returns null.
EmbeddingModel* ensure_embedding_model(ModelSlot& slot, EmbeddingFactory& factory,
                                       const std::filesystem::path& cache_folder);

// Ends the session in the slot (its statements and connection, releasing the file), quarantines the
// file and opens a fresh one into a new session in the slot. When the quarantine or the open fails,
// the slot stays empty.
Result<void> recover_semantic_db(std::optional<IndexSession>& slot, const std::filesystem::path& db_path,
                                 const Clock& clock);

}  // namespace cairn::semantic
