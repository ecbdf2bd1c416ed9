/*
 * Turns calls from any thread into work for the one semantic worker and hands its answers back.
 * Index changes are checked, trimmed to size, written to the intake and queued, and the caller
 * does not wait for them to be applied. Searches, clusters and graphs travel as requests that
 * carry a promise, and the caller blocks on the matching future. Reading stored notes bypasses the
 * worker through a connection of its own, so changes still queued are not seen there.
 */
#include "semantic/semantic_handle.h"

#include <cstring>
#include <future>

#include "base/log.h"
#include "base/text.h"
#include "semantic/index_db.h"
#include "semantic/intake_format.h"
#include "semantic/messages.h"
#include "semantic/note_id.h"
#include "semantic/status.h"
#include "semantic/worker.h"

namespace cairn::semantic {
namespace {

// Title, content and query are cut to these lengths without an error; the search limit is clamped.
constexpr std::size_t kMaxTitleChars = 500;
constexpr std::size_t kMaxContentChars = 2'000'000;
constexpr std::size_t kMaxQueryChars = 500;
constexpr std::uint64_t kMaxSearchLimit = 50;

Error text_of(const BilingualText& text) { return Error{std::string(localized(text))}; }

// Sends a request that carries a reply and waits for it; a worker that is gone or drops the request
// gives the two texts of the caller.
template <class Request, class Value>
Result<Value> ask(const SemanticHandle& handle, Request request, std::future<Result<Value>> reply,
                  const BilingualText& unavailable, const BilingualText& unfinished) {
  // The future was taken from the request by the caller, because the promise inside leaves with
  // this move.
  if (!handle.send(std::move(request))) return text_of(unavailable);
  try {
    // An error the worker itself reports arrives as an ordinary Result. The exception means that
    // the promise was destroyed unanswered, for instance with a request still queued when the
    // worker ended.
    return reply.get();
  } catch (const std::future_error&) {
    return text_of(unfinished);
  }
}

}  // namespace

SemanticHandle::SemanticHandle(Shared shared, WorkerThread thread, std::filesystem::path db_path,
                               std::shared_ptr<WorkerStatus> status)
    : sender_(std::make_shared<Sender>(std::move(shared), std::move(thread))),
      db_path_(std::move(db_path)),
      status_(std::move(status)) {}

// Two failures are told apart: an intake that could not keep the change gives its own message
// behind a prefix, while a refused delivery gives the general "unavailable" text.
Result<void> SemanticHandle::accept(IndexChange change) const {
  // Encoded before the intake's lock is taken: only the write and the hand-over are under it.
  const std::string record = encode_intake_record(change);
  // The lambda moves `change` away, which is harmless because `record` was already encoded from
  // it.
  auto delivered =
      sender_->shared.intake->accept(record, [&] { return sender_->shared.channel->send(std::move(change)); });
  if (!delivered.has_value()) return Error{std::string(localized(kChangeNotKept)) + delivered.error().message};
  if (*delivered == Intake::Delivery::kRefused) return text_of(kIndexUnavailable);
  return {};
}

bool SemanticHandle::shut_down(QueuedChanges queued, std::optional<std::chrono::milliseconds> limit) const {
  // Set before the channel is finished, so that a worker woken by the finish already finds the
  // flag and does not start on the remaining changes.
  if (queued == QueuedChanges::kLeaveForNextStart) sender_->shared.stopping->store(true);
  sender_->shared.channel->finish();
  return sender_->thread.join(limit);
}

Result<SemanticHandle> start_semantic_worker(const std::filesystem::path& db_path,
                                             const std::filesystem::path& cache_folder, WorkerOptions options) {
  if (options.factory == nullptr) options.factory = default_embedding_factory();
  SemanticHandle::Shared shared{.channel = std::make_shared<RequestChannel>(),
                                .intake = std::make_shared<Intake>(db_path.parent_path() / kIntakeFolderName),
                                .stopping = std::make_shared<std::atomic<bool>>(false),
                                .clock = options.clock};
  auto status = std::make_shared<WorkerStatus>();
  // The hook lives in the status, which handles may hold for long, so it refers to the channel
  // weakly and does nothing once that is gone.
  status->set_corruption_hook([weak = std::weak_ptr<RequestChannel>(shared.channel)] {
    if (auto open = weak.lock()) (void)open->send(CheckIndex{});
  });
  // Everything is captured by value, since this function returns while the thread runs. The thread
  // holds the shared parts but no SemanticHandle: holding one would keep its Sender alive, and
  // dropping the last outside copy would no longer finish the channel.
  auto thread = WorkerThread::start("cairn-index", [shared, db_path, cache_folder, status, options] {
    try {
      run_semantic_worker(WorkerLinks{*shared.channel, *shared.intake, *shared.stopping, *status}, db_path,
                          cache_folder, options);
    } catch (const std::exception& error) {
      log_line(kSemanticLog, std::string("worker stopped: ") + error.what());
      status->set_unavailable(std::string(localized(kIndexUnavailableBecause)) + error.what());
    }
    // Whoever still waits gets "couldn't finish"; whoever sends later gets "isn't available".
    shared.channel->close();
  });
  if (!thread.has_value()) return Error{std::string(kWorkerStartFailedText) + thread.error().message};
  return SemanticHandle(std::move(shared), std::move(thread).value(), db_path, std::move(status));
}

Result<void> send_index_request(const SemanticHandle& handle, std::string_view note_id, std::string_view title,
                                std::string_view content, std::int64_t updated_at) {
  if (auto valid = check_note_id(note_id); !valid.has_value()) return valid.error();
  // Checked before the texts are copied and cut; the worker can still end after this check, in
  // which case accept() reports the refusal.
  if (!handle.status().get().index_available) return text_of(kIndexUnavailable);
  return handle.accept(NoteText{std::string(note_id), truncate_chars(title, kMaxTitleChars),
                                truncate_chars(content, kMaxContentChars), updated_at});
}

Result<void> delete_note_index(const SemanticHandle& handle, std::string_view note_id) {
  if (auto valid = check_note_id(note_id); !valid.has_value()) return valid.error();
  // A change accepted now must be applied: while the worker has no database it is refused instead.
  if (!handle.status().get().index_available) return text_of(kIndexUnavailable);
  // The deletion's time is when it is accepted, also when it is written later or by a later start.
  const std::int64_t now_ms = handle.clock().now_unix_ms();
  // A time before 1970 would be negative, and the deletion is refused rather than stored with it.
  if (now_ms < 0) return Error{std::string(kClockBeforeEpochText)};
  return handle.accept(DeleteNote{std::string(note_id), now_ms});
}

Result<std::vector<SearchHit>> hybrid_search(const SemanticHandle& handle, std::string_view query,
                                             std::uint64_t limit) {
  // Trimmed first, so that leading white space does not use up the 500 characters.
  std::string cut = truncate_chars(trim_white_space(query), kMaxQueryChars);
  // A blank query succeeds with no hits without reaching the worker, even when that has ended.
  if (cut.empty()) return std::vector<SearchHit>{};
  // A limit of 0 becomes 1 and one of 200 becomes 50.
  Search request{std::move(cut), std::clamp<std::uint64_t>(limit, 1, kMaxSearchLimit), {}};
  auto reply = request.reply.get_future();
  return ask(handle, std::move(request), std::move(reply), kSearchUnavailable, kSearchUnfinished);
}

Result<std::vector<SemanticCluster>> get_semantic_clusters(const SemanticHandle& handle) {
  Clusters request;
  auto reply = request.reply.get_future();
  return ask(handle, std::move(request), std::move(reply), kDiscoveryUnavailable, kDiscoveryUnfinished);
}

Result<KnowledgeGraph> get_knowledge_graph(const SemanticHandle& handle) {
  Graph request;
  auto reply = request.reply.get_future();
  return ask(handle, std::move(request), std::move(reply), kGraphUnavailable, kGraphUnfinished);
}

Result<std::vector<NoteText>> read_indexed_notes(const SemanticHandle& handle, const std::vector<std::string>& ids) {
  auto connection = open_semantic_db_readonly(handle.db_path());
  if (!connection.has_value()) return pass_on_read_failure(handle.status(), connection.error());
  auto statement = connection->prepare("SELECT title, content, updated_at FROM notes WHERE id = ?1");
  if (!statement.has_value()) return pass_on_read_failure(handle.status(), statement.error());
  std::vector<NoteText> notes;
  for (const std::string& id : ids) {
    // A malformed id fails the whole call and drops the notes read so far, unlike a well-formed id
    // without a row, which is skipped below.
    if (auto valid = check_note_id(id); !valid.has_value()) return valid.error();
    // The one statement serves every id; resetting at the top of the loop also covers the round
    // that left through `continue`.
    statement->reset();
    if (auto bound = statement->bind(1, id); !bound.has_value()) return bound.error();
    auto row = statement->step();
    if (!row.has_value()) return pass_on_read_failure(handle.status(), row.error());
    if (!*row) continue;
    notes.push_back(NoteText{id, statement->column_text(0), statement->column_text(1), statement->column_int64(2)});
  }
  return notes;
}

}  // namespace cairn::semantic
