#pragma once

// The semantic worker: the body of the thread that owns the index database's read-write connection and
// the embedding model. It serves requests one at a time in arrival order, loads the model when a
// request needs vectors and drops it after a quiet spell, publishes its state, and repairs a corrupt
// database by moving it aside, starting a fresh one and running a failed write once more.
//
// While the database cannot be opened (a lock held elsewhere, a folder that cannot be made, a failed
// repair) the worker says so in its status and tries again with a growing pause; index and delete
// requests that were already accepted wait for it, reads are answered as unavailable. Before it touches
// the file it checks that the path still names the file it has open: another copy of the program may
// have moved it aside or the data folder may be gone, and the path is then opened again.
//
// Accepted changes come from the intake (semantic/intake.h): at the start, those that ended runs left
// there, before any request of this run; then each request as it arrives. Once every change received is
// written, the intake is told so. When the channel is finished the worker writes what is queued, then
// returns; when it is also told to stop, it returns after the batch in hand, and the intake keeps the
// rest for the next start.

#include <atomic>
#include <filesystem>

#include "semantic/intake.h"
#include "semantic/worker_options.h"
#include "semantic/worker_requests.h"
#include "semantic/worker_status.h"

namespace cairn::semantic {

// What the worker shares with its handle.
struct WorkerLinks {
  RequestChannel& channel;
  Intake& intake;
  const std::atomic<bool>& stopping;
  WorkerStatus& status;
};

// Returns when the channel is closed, or finished and everything queued is served.
void run_semantic_worker(const WorkerLinks& links, const std::filesystem::path& db_path,
                         const std::filesystem::path& cache_folder, const WorkerOptions& options);

}  // namespace cairn::semantic
