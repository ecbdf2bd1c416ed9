#include "semantic/worker.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <span>
#include <vector>

#include "base/log.h"
#include "platform/app_folders.h"
#include "semantic/index_db.h"
#include "semantic/indexing.h"
#include "semantic/messages.h"

namespace cairn::semantic {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

void log(std::string_view text) { log_line(kSemanticLog, text); }

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

// Log lines of one kind of request that can meet a corrupt database.
struct CorruptionLines {
  std::string_view detected;
};
constexpr CorruptionLines kIndexLines{"database corruption detected; rebuilding semantic index"};
constexpr CorruptionLines kDeleteLines{"database corruption detected during delete; rebuilding semantic index"};
constexpr CorruptionLines kSearchLines{"database corruption detected during search; rebuilding semantic index"};
constexpr CorruptionLines kClustersLines{"database corruption detected during clustering; rebuilding semantic index"};
constexpr CorruptionLines kGraphLines{"database corruption detected during graph build; rebuilding semantic index"};
constexpr CorruptionLines kReaderLines{"database corruption reported by a reader; rebuilding semantic index"};

// The folders, then the file; a file found corrupt is moved aside and a fresh one opened.
Result<sqlite::Connection> open_index_file(const std::filesystem::path& db_path,
                                           const std::filesystem::path& cache_folder, const Clock& clock) {
  // The user's notes are copied in here: the folders are the user's alone.
  for (const auto& folder : {db_path.parent_path(), cache_folder}) {
    if (auto created = platform::create_owner_only_folder(folder); !created.has_value()) {
      log("could not create semantic data directories");
      return created.error();
    }
  }
  auto opened = open_semantic_db(db_path);
  if (opened.has_value() || !is_corruption_error(opened.error().message)) return opened;
  log("existing database is corrupt; quarantining it before rebuild");
  if (auto moved = quarantine_semantic_db(db_path, clock); !moved.has_value()) return moved.error();
  return open_semantic_db(db_path);
}

// Index requests already waiting behind one another are written in one transaction, at most this many.
// A note of a batch becomes readable only once the whole batch is written, and the model may take a few
// hundred milliseconds a note; eight notes a transaction already save most of the per-commit work.
constexpr std::size_t kMaxBatchNotes = 8;

// Index and delete requests: accepted by the sender, so they are applied or held, never dropped.
bool is_write(const SemanticRequest& request) {
  return std::holds_alternative<IndexNote>(request) || std::holds_alternative<DeleteNote>(request);
}

class Worker {
 public:
  Worker(const std::filesystem::path& db_path, const std::filesystem::path& cache_folder, WorkerStatus& status,
         const WorkerOptions& options)
      : db_path_(db_path),
        cache_folder_(cache_folder),
        status_(status),
        options_(options),
        open_pause_(options.open_retry_first) {}

  void serve(RequestChannel& channel) {
    open_index();
    SteadyTime last_request = steady_now();
    while (true) {
      auto received = next_request(channel, last_request);
      if (received.closed) break;
      if (!index_.has_value() && steady_now() >= next_open_) open_index();
      if (!received.value.has_value()) {
        if (slot_.model != nullptr && steady_now() - last_request >= options_.idle_unload) {
          slot_.model.reset();
          refresh_status();
        }
        continue;
      }
      if (index_.has_value() && std::holds_alternative<IndexNote>(*received.value)) {
        serve_index_run(std::move(*received.value), channel);
      } else {
        begin_request(*received.value);
        handle(*received.value);
        refresh_status();
      }
      last_request = steady_now();
    }
    finish_held_writes();
  }

 private:
  // A request taken from the channel while gathering a batch comes first.
  RequestChannel::Received next_request(RequestChannel& channel, SteadyTime last_request) {
    if (!taken_ahead_.has_value()) return channel.receive_for(next_wait(last_request));
    RequestChannel::Received received{std::move(taken_ahead_)};
    taken_ahead_.reset();
    return received;
  }

  // The index requests waiting right behind `first`, up to the first request of another kind, which is
  // kept for the next turn, so that a delete queued after an index of the same note still comes after it.
  std::vector<SemanticRequest> gather_index_run(SemanticRequest first, RequestChannel& channel) {
    std::vector<SemanticRequest> run;
    run.push_back(std::move(first));
    while (auto next = channel.try_receive()) {
      if (!std::holds_alternative<IndexNote>(*next)) {
        taken_ahead_ = std::move(next);
        break;
      }
      run.push_back(std::move(*next));
    }
    return run;
  }

  void serve_index_run(SemanticRequest first, RequestChannel& channel) {
    std::vector<SemanticRequest> run = gather_index_run(std::move(first), channel);
    std::span<SemanticRequest> rest(run);
    while (!rest.empty()) rest = rest.subspan(serve_index_batch(rest.first(std::min(rest.size(), kMaxBatchNotes))));
  }

  // Writes the first notes of `notes` in one transaction and returns how many it took. A batch ends before a
  // note already in it, whose checks must see what the earlier copy wrote, and with a note that fails,
  // so that every line the worker logs comes in the order of the requests. When a write fails the batch
  // is rolled back and its notes are served one by one, so that the failure is that note's alone, exactly
  // as when it comes by itself.
  std::size_t serve_index_batch(std::span<SemanticRequest> notes) {
    std::size_t taken = 0;
    if (index_.has_value()) {
      try {
        auto batch = IndexBatch::begin(*index_);
        if (batch.has_value()) {
          while (taken < notes.size() && !repeats_a_note(notes.first(taken), notes[taken])) {
            const IndexNote& note = std::get<IndexNote>(notes[taken]);
            begin_request(notes[taken]);
            ++taken;
            const auto added = batch->add(model_provider(), note.id, note.title, note.content, note.updated_at);
            refresh_status();
            if (added == IndexBatch::Added::kWillFail) break;
          }
          if (batch->commit().has_value()) {
            for (std::size_t position = 0; position < taken; ++position) {
              IndexNote& note = std::get<IndexNote>(notes[position]);
              guarded(notes[position],
                      [&] { settle_index(note, notes[position], [&] { return batch->outcome(position); }); });
            }
            return taken;
          }
        }
      } catch (const std::exception&) {
        // Served one by one below, where the fault is met again and reported for its note.
      }
    }
    const std::size_t begun = taken;
    taken = std::max<std::size_t>(taken, 1);
    for (std::size_t position = 0; position < taken; ++position) {
      if (position >= begun) begin_request(notes[position]);
      handle(notes[position]);
      refresh_status();
    }
    return taken;
  }

  static bool repeats_a_note(std::span<const SemanticRequest> batch, const SemanticRequest& request) {
    const std::string& id = std::get<IndexNote>(request).id;
    return std::any_of(batch.begin(), batch.end(),
                       [&](const SemanticRequest& taken) { return std::get<IndexNote>(taken).id == id; });
  }

  // Until the model's idle time is up, or sooner when the database is due another try.
  std::chrono::milliseconds next_wait(SteadyTime last_request) const {
    using std::chrono::milliseconds;
    const auto now = steady_now();
    auto wait = std::max(milliseconds(0),
                         std::chrono::duration_cast<milliseconds>(last_request + options_.idle_unload - now));
    if (slot_.model == nullptr) wait = options_.idle_unload;
    if (!index_.has_value()) {
      wait = std::min(wait, std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(next_open_ - now)));
    }
    return wait;
  }

  void open_index() {
    auto opened = open_index_file(db_path_, cache_folder_, *options_.clock);
    if (!opened.has_value()) {
      become_unavailable(opened.error().message);
      return;
    }
    if (unavailable_cause_.has_value()) log("the index is available again");
    index_.emplace(std::move(opened).value());
    unavailable_cause_.reset();
    open_pause_ = options_.open_retry_first;
    refresh_status();
    apply_held_writes();
  }

  // Says why in the status, and tries again after a pause that doubles up to its bound.
  void become_unavailable(const std::string& cause) {
    if (cause != unavailable_cause_) log("DB open failed: " + cause);
    unavailable_cause_ = cause;
    index_.reset();
    next_open_ = steady_now() + open_pause_;
    open_pause_ = std::min(open_pause_ * 2, options_.open_retry_max);
    refresh_status();
  }

  // In the order they were accepted; those met by a new failure are held again, still in order.
  void apply_held_writes() {
    std::deque<SemanticRequest> pending;
    pending.swap(held_writes_);
    for (SemanticRequest& request : pending) handle(request);
  }

  // At quitting: writes still held get one last chance at the file, and are reported when it fails.
  void finish_held_writes() {
    if (held_writes_.empty()) return;
    if (!index_.has_value()) open_index();
    if (held_writes_.empty()) return;
    log(std::to_string(held_writes_.size()) + " accepted index changes were not applied: " +
        unavailable_cause_.value_or("the index is unavailable"));
  }

  void begin_request(const SemanticRequest& request) {
    if (slot_.model == nullptr && slot_.load_error.has_value() && error_since_.has_value() &&
        std::chrono::duration_cast<std::chrono::seconds>(options_.clock->steady_now() - *error_since_) >=
            options_.retry_after) {
      slot_.load_error.reset();
      error_since_.reset();
    }
    const bool needs_model = std::holds_alternative<IndexNote>(request) || std::holds_alternative<Search>(request);
    if (index_.has_value() && slot_.model == nullptr && !slot_.load_error.has_value() && needs_model) {
      status_.set("loading", std::nullopt);
    }
  }

  void refresh_status() {
    if (unavailable_cause_.has_value()) {
      status_.set_unavailable(std::string(localized(kIndexUnavailableBecause)) + *unavailable_cause_);
    } else if (slot_.model != nullptr) {
      error_since_.reset();
      status_.set("ready", std::nullopt);
    } else if (slot_.load_error.has_value()) {
      if (!error_since_.has_value()) error_since_ = options_.clock->steady_now();
      status_.set("error", slot_.load_error);
    } else {
      error_since_.reset();
      status_.set("idle", std::nullopt);
    }
  }

  ModelProvider model_provider() {
    return [this] { return ensure_embedding_model(slot_, *options_.factory, cache_folder_); };
  }

  // Moves a corrupt file aside for a fresh one. A failed repair leaves the index unavailable until a
  // later try opens it.
  Result<void> recover(const CorruptionLines& lines) {
    log(lines.detected);
    auto recovered = recover_semantic_db(index_, db_path_, *options_.clock);
    if (!recovered.has_value()) become_unavailable(recovered.error().message);
    return recovered;
  }

  // A read that meets a corrupt file is answered with that failure, never with what a fresh, empty
  // file would give, and the file is repaired for the requests that follow.
  template <class Work>
  auto read_with_recovery(const CorruptionLines& lines, Work work) -> decltype(work()) {
    auto result = work();
    if (!result.has_value() && is_corruption_error(result.error().message)) (void)recover(lines);
    return result;
  }

  enum class WriteOutcome { kDone, kHeld };

  // Index and delete only log: nobody waits for them. After a repaired corruption the write runs once
  // more on the fresh file; when the repair fails it is held for the next open.
  template <class Work>
  WriteOutcome write_with_recovery(const CorruptionLines& lines, std::string_view failed,
                                   std::string_view retry_failed, Work work) {
    auto result = work();
    if (result.has_value()) return WriteOutcome::kDone;
    if (!is_corruption_error(result.error().message)) {
      log(std::string(failed) + result.error().message);
      return WriteOutcome::kDone;
    }
    if (auto recovered = recover(lines); !recovered.has_value()) {
      log("semantic recovery failed: " + recovered.error().message);
      return WriteOutcome::kHeld;
    }
    if (auto retried = work(); !retried.has_value()) log(std::string(retry_failed) + retried.error().message);
    return WriteOutcome::kDone;
  }

  void handle(SemanticRequest& request) {
    if (!index_.has_value()) {
      answer_unavailable(request);
      return;
    }
    guarded(request, [&] { std::visit([this, &request](auto& typed) { serve_one(typed, request); }, request); });
  }

  template <class Work>
  void guarded(SemanticRequest& request, Work work) {
    try {
      work();
    } catch (const std::exception& error) {
      // A fault in one request must not take the index down: answer it as unfinished and go on.
      log(std::string("request failed: ") + error.what());
      answer_unfinished(request);
    }
  }

  void serve_one(IndexNote& note, SemanticRequest& request) {
    settle_index(note, request, [&] { return index_note_now(note); });
  }

  Result<void> index_note_now(const IndexNote& note) {
    return index_note(*index_, model_provider(), note.id, note.title, note.content, note.updated_at);
  }

  // `first_try` is the note's indexing, done already or done now; a retry after a repair indexes it anew.
  template <class FirstTry>
  void settle_index(IndexNote& note, SemanticRequest& request, FirstTry first_try) {
    bool tried = false;
    const auto outcome = write_with_recovery(kIndexLines, "index failed: ", "index retry failed: ", [&] {
      return std::exchange(tried, true) ? index_note_now(note) : first_try();
    });
    if (outcome == WriteOutcome::kHeld) held_writes_.push_back(std::move(request));
  }

  void serve_one(DeleteNote& note, SemanticRequest& request) {
    const auto outcome = write_with_recovery(kDeleteLines, "delete failed: ", "delete retry failed: ", [&] {
      return remove_note_from_index(*index_, note.id, *options_.clock);
    });
    if (outcome == WriteOutcome::kHeld) held_writes_.push_back(std::move(request));
  }

  void serve_one(Search& search, SemanticRequest&) {
    auto hits = read_with_recovery(
        kSearchLines, [&] { return run_hybrid_search(*index_, model_provider(), search.query, search.limit); });
    search.reply.set_value(std::move(hits));
  }

  void serve_one(Clusters& clusters, SemanticRequest&) {
    auto result = read_with_recovery(kClustersLines, [&] { return recompute_clusters(index_->connection(), *options_.clock); });
    clusters.reply.set_value(std::move(result));
  }

  void serve_one(Graph& graph, SemanticRequest&) {
    auto result = read_with_recovery(kGraphLines, [&]() -> Result<KnowledgeGraph> {
      if (auto clusters = recompute_clusters(index_->connection(), *options_.clock); !clusters.has_value()) {
        return clusters.error();
      }
      return build_knowledge_graph(index_->connection());
    });
    graph.reply.set_value(std::move(result));
  }

  // A reader on its own connection met a damaged file: check it here, and rebuild it when it is.
  void serve_one(CheckIndex&, SemanticRequest&) {
    auto verdict = check_semantic_db(index_->connection());
    if (!verdict.has_value() && is_corruption_error(verdict.error().message)) (void)recover(kReaderLines);
  }

  // While there is no database: accepted writes wait for it, reads hear that the index is unavailable.
  void answer_unavailable(SemanticRequest& request) {
    if (is_write(request)) {
      held_writes_.push_back(std::move(request));
      return;
    }
    const auto answer = [](auto& reply, const BilingualText& text) { reply.set_value(Error{std::string(localized(text))}); };
    if (auto* search = std::get_if<Search>(&request)) answer(search->reply, kSearchUnavailable);
    if (auto* clusters = std::get_if<Clusters>(&request)) answer(clusters->reply, kDiscoveryUnavailable);
    if (auto* graph = std::get_if<Graph>(&request)) answer(graph->reply, kGraphUnavailable);
  }

  static void answer_unfinished(SemanticRequest& request) {
    const auto answer = [](auto& reply, const BilingualText& text) {
      try {
        reply.set_value(Error{std::string(localized(text))});
      } catch (const std::future_error&) {
        // already answered before the fault
      }
    };
    if (auto* search = std::get_if<Search>(&request)) answer(search->reply, kSearchUnfinished);
    if (auto* clusters = std::get_if<Clusters>(&request)) answer(clusters->reply, kDiscoveryUnfinished);
    if (auto* graph = std::get_if<Graph>(&request)) answer(graph->reply, kGraphUnfinished);
  }

  const std::filesystem::path& db_path_;
  const std::filesystem::path& cache_folder_;
  WorkerStatus& status_;
  const WorkerOptions& options_;
  std::optional<IndexSession> index_;             // none while the index is unavailable
  std::optional<std::string> unavailable_cause_;  // why there is no connection
  SteadyTime next_open_{};                        // when to try the file again
  std::chrono::milliseconds open_pause_;          // the pause after the next failed try
  std::deque<SemanticRequest> held_writes_;       // accepted index and delete requests, in order
  std::optional<SemanticRequest> taken_ahead_;    // taken from the channel but not yet served
  ModelSlot slot_;
  std::optional<std::chrono::steady_clock::time_point> error_since_;
};

}  // namespace

void run_semantic_worker(RequestChannel& channel, const std::filesystem::path& db_path,
                         const std::filesystem::path& cache_folder, WorkerStatus& status,
                         const WorkerOptions& options) {
  Worker(db_path, cache_folder, status, options).serve(channel);
}

EmbeddingModel* ensure_embedding_model(ModelSlot& slot, EmbeddingFactory& factory,
                                       const std::filesystem::path& cache_folder) {
  if (slot.model != nullptr) return slot.model.get();
  if (slot.load_error.has_value()) return nullptr;
  auto created = factory.create(cache_folder, kMaxInputTokens);
  if (created.has_value()) {
    slot.model = std::move(created).value();
    return slot.model.get();
  }
  std::string text = std::string(localized(kModelLoadFailed)) + created.error().message;
  log(text);
  slot.load_error = std::move(text);
  return nullptr;
}

Result<void> recover_semantic_db(std::optional<IndexSession>& slot, const std::filesystem::path& db_path,
                                 const Clock& clock) {
  slot.reset();  // releases the file, and forgets the vectors read from it
  if (auto moved = quarantine_semantic_db(db_path, clock); !moved.has_value()) return moved.error();
  auto fresh = open_semantic_db(db_path);
  if (!fresh.has_value()) return fresh.error();
  slot.emplace(std::move(fresh).value());
  return {};
}

}  // namespace cairn::semantic
