#pragma once

// The semantic service as the rest of the application reaches it: a handle to the one worker thread
// that owns the index database and the embedding model. Copies of the handle share the request channel
// and the worker's status; any thread may use them. Index and delete requests are written to the
// intake (semantic/intake.h) and queued, and return at once; search, clusters and graph wait for the
// worker's reply without a time limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/worker_thread.h"
#include "semantic/clusters.h"
#include "semantic/embedding_model.h"
#include "semantic/graph.h"
#include "semantic/intake.h"
#include "semantic/note_text.h"
#include "semantic/search.h"
#include "semantic/worker_options.h"
#include "semantic/worker_requests.h"
#include "semantic/worker_status.h"

namespace cairn::semantic {

// The factory of the application's embedding model.
std::shared_ptr<EmbeddingFactory> default_embedding_factory();

// What quitting does with the index changes accepted and not yet written.
enum class QueuedChanges {
  kWrite,              // all of them are written first (the headless host at the end of its input)
  kLeaveForNextStart,  // the batch in hand is finished; the intake keeps the rest for the next start
};

class SemanticHandle {
 public:
  // What the worker and the handle share.
  struct Shared {
    std::shared_ptr<RequestChannel> channel;
    std::shared_ptr<Intake> intake;
    // Set when quitting leaves the queued changes for the next start: the worker stops after the batch
    // in hand, and a model download gives up.
    std::shared_ptr<std::atomic<bool>> stopping;
    const Clock* clock = &system_clock();  // the worker's
  };

  SemanticHandle(Shared shared, WorkerThread thread, std::filesystem::path db_path,
                 std::shared_ptr<WorkerStatus> status);

  const std::filesystem::path& db_path() const { return db_path_; }
  const WorkerStatus& status() const { return *status_; }
  const Clock& clock() const { return *sender_->shared.clock; }
  // For requests with a reply. False when the worker has ended or is stopping.
  bool send(SemanticRequest request) const { return sender_->shared.channel->send(std::move(request)); }

  // An index or delete request: written to the intake, then queued for the worker. Fails with the
  // index's text when the intake cannot keep it or the worker is gone.
  Result<void> accept(IndexChange change) const;

  // Quitting: refuses further requests, lets the worker deal with the accepted changes as `queued`
  // says, and joins it, waiting at most `limit` when one is given. False when the limit passed first;
  // the process must then end without its exit handlers (nothing accepted is lost: the intake has it).
  bool shut_down(QueuedChanges queued, std::optional<std::chrono::milliseconds> limit) const;

 private:
  // The last copy of the handle shuts the worker down too, writing every queued change first.
  struct Sender {
    Sender(Shared shared, WorkerThread thread) : shared(std::move(shared)), thread(std::move(thread)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { shared.channel->finish(); }
    Shared shared;
    WorkerThread thread;  // joined after the channel is finished
  };
  std::shared_ptr<Sender> sender_;
  std::filesystem::path db_path_;
  std::shared_ptr<WorkerStatus> status_;
};

// Starts the thread "cairn-index" on the database file and the model cache folder, with the
// intake beside the database file.
Result<SemanticHandle> start_semantic_worker(const std::filesystem::path& db_path,
                                             const std::filesystem::path& cache_folder, WorkerOptions options = {});

Result<void> send_index_request(const SemanticHandle& handle, std::string_view note_id, std::string_view title,
                                std::string_view content, std::int64_t updated_at);
// The deletion takes the time it is accepted at (the worker's clock) as its tombstone's.
Result<void> delete_note_index(const SemanticHandle& handle, std::string_view note_id);
Result<std::vector<SearchHit>> hybrid_search(const SemanticHandle& handle, std::string_view query, std::uint64_t limit);
Result<std::vector<SemanticCluster>> get_semantic_clusters(const SemanticHandle& handle);
Result<KnowledgeGraph> get_knowledge_graph(const SemanticHandle& handle);

// Reads notes on the caller's own query-only connection, in the order of the ids; missing ids are
// skipped, a repeated id is read again.
Result<std::vector<NoteText>> read_indexed_notes(const SemanticHandle& handle, const std::vector<std::string>& ids);

}  // namespace cairn::semantic
