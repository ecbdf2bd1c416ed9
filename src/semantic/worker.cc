#include "semantic/worker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/file_identity.h"
#include "base/log.h"
#include "platform/app_folders.h"
#include "semantic/embedding_model.h"
#include "semantic/index_db.h"
#include "semantic/index_session.h"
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
  // The file this open meets: only that one is moved aside if it is damaged.
  const auto found = identity_of_path(db_path);
  auto opened = open_semantic_db(db_path);
  if (opened.has_value() || !is_corruption_error(opened.error().message)) return opened;
  log("existing database is corrupt; quarantining it before rebuild");
  if (auto moved = quarantine_semantic_db(db_path, clock, found); !moved.has_value()) return moved.error();
  return open_semantic_db(db_path);
}

// Index changes written in one transaction, at most this many notes. A note becomes readable only once
// its whole batch is written, and the model may take a few hundred milliseconds a note; eight notes a
// transaction already save most of the per-commit work.
constexpr std::size_t kMaxBatchNotes = 8;

// Index and delete requests: accepted by the sender, so they are written or held, never dropped.
bool is_write(const SemanticRequest& request) { return std::holds_alternative<IndexChange>(request); }

bool has_copy(const std::vector<NoteChange>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const NoteChange& change) { return change.copy.has_value(); });
}

// The log lines of a change that could not be written: an indexing's, or a deletion's.
std::string_view failed_line(const NoteChange& change) {
  return change.is_deletion_only() ? "delete failed: " : "index failed: ";
}
std::string_view retry_failed_line(const NoteChange& change) {
  return change.is_deletion_only() ? "delete retry failed: " : "index retry failed: ";
}

// The worker's model and the failure of its last load.
struct ModelSlot {
  std::unique_ptr<EmbeddingModel> model;
  std::optional<std::string> load_error;
};

// The loaded model; else, unless a load failure is stored, loads it. On failure stores and logs the
// failure in the current message language and returns null. While stopping it returns null and stores
// nothing: a load given up for quitting is no failure of the model.
EmbeddingModel* ensure_embedding_model(ModelSlot& slot, EmbeddingFactory& factory,
                                       const std::filesystem::path& cache_folder, const std::atomic<bool>& stopping) {
  if (slot.model != nullptr) return slot.model.get();
  if (slot.load_error.has_value() || stopping.load()) return nullptr;
  auto created = factory.create(cache_folder, kMaxInputTokens, stopping);
  if (created.has_value()) {
    slot.model = std::move(created).value();
    return slot.model.get();
  }
  if (stopping.load()) return nullptr;
  std::string text = std::string(localized(kModelLoadFailed)) + created.error().message;
  log(text);
  slot.load_error = std::move(text);
  return nullptr;
}

// Ends the session in the slot (its statements and connection, releasing the file), quarantines the
// file found damaged (`damaged`; a path that names another file by now is left as it is) and opens the
// path into a new session in the slot. When the quarantine or the open fails, the slot stays empty.
Result<void> recover_semantic_db(std::optional<IndexSession>& slot, const std::filesystem::path& db_path,
                                 const Clock& clock, std::optional<FileIdentity> damaged) {
  slot.reset();  // releases the file, and forgets the vectors read from it
  if (auto moved = quarantine_semantic_db(db_path, clock, damaged); !moved.has_value()) return moved.error();
  auto fresh = open_semantic_db(db_path);
  if (!fresh.has_value()) return fresh.error();
  slot.emplace(std::move(fresh).value());
  return {};
}

// When to try again something that failed for a reason that may pass: after a pause that doubles with
// every failure, up to its bound, and starts over once a try succeeds.
class RetryPause {
 public:
  explicit RetryPause(const WorkerOptions& options) : options_(options), pause_(options.open_retry_first) {}

  void failed() {
    next_try_ = steady_now() + pause_;
    pause_ = std::min(pause_ * 2, options_.open_retry_max);
  }
  void succeeded() { pause_ = options_.open_retry_first; }

  SteadyTime next_try() const { return next_try_; }
  bool due() const { return steady_now() >= next_try_; }

 private:
  const WorkerOptions& options_;
  std::chrono::milliseconds pause_;  // the pause after the next failure
  SteadyTime next_try_{};
};

class Worker {
 public:
  Worker(const WorkerLinks& links, const std::filesystem::path& db_path, const std::filesystem::path& cache_folder,
         const WorkerOptions& options)
      : db_path_(db_path),
        cache_folder_(cache_folder),
        status_(links.status),
        intake_(links.intake),
        stopping_(links.stopping),
        options_(options),
        open_retry_(options),
        write_retry_(options) {}

  void serve(RequestChannel& channel) {
    // What ended runs left comes before anything this run accepts.
    for (IndexChange& change : intake_.adopt_ended_journals()) take_up(change);
    open_index();
    write_changes();
    SteadyTime last_request = steady_now();
    while (!stopping()) {
      auto received = next_request(channel, last_request);
      if (received.closed) break;
      if (!index_.has_value() && open_retry_.due()) open_index();
      if (!received.value.has_value()) {
        if (slot_.model != nullptr && steady_now() - last_request >= options_.idle_unload) {
          slot_.model.reset();
          refresh_status();
        }
        write_when_due();
        continue;
      }
      if (is_write(*received.value)) {
        receive(*received.value);
        accept_waiting_writes(channel);
        write_when_due();
      } else {
        // A read sees every change accepted before it, unless the changes are held.
        write_when_due();
        ReadRequest& read = std::get<ReadRequest>(*received.value);
        begin_request(std::holds_alternative<Search>(read));
        handle(read);
        refresh_status();
      }
      last_request = steady_now();
    }
    if (stopping()) {
      leave_for_next_start(channel);
    } else {
      finish_changes_at_quit();
    }
  }

 private:
  // A request taken from the channel while gathering writes comes first.
  RequestChannel::Received next_request(RequestChannel& channel, SteadyTime last_request) {
    if (!taken_ahead_.has_value()) return channel.receive_for(next_wait(last_request));
    RequestChannel::Received received{std::move(taken_ahead_)};
    taken_ahead_.reset();
    return received;
  }

  // The changes waiting right behind the first, up to the first read, which is kept for the next turn:
  // a read sees what was accepted before it.
  void accept_waiting_writes(RequestChannel& channel) {
    while (auto next = channel.try_receive()) {
      if (!is_write(*next)) {
        taken_ahead_ = std::move(next);
        return;
      }
      receive(*next);
    }
  }

  // An index or delete request of this run, in the order the intake holds them.
  void receive(SemanticRequest& request) {
    ++received_changes_;
    take_up(std::get<IndexChange>(request));
  }

  void take_up(IndexChange& change) {
    std::visit([this](auto& typed) { take_up(typed); }, change);
  }

  void take_up(NoteText& note) {
    changes_.add_copy(note.id, NoteCopy{std::move(note.title), std::move(note.content), note.updated_at});
  }
  void take_up(DeleteNote& deletion) { changes_.add_deletion(deletion.id, deletion.deleted_at); }

  // Until the model's idle time is up, or sooner when the database or held changes are due another try.
  std::chrono::milliseconds next_wait(SteadyTime last_request) const {
    using std::chrono::milliseconds;
    const auto now = steady_now();
    const auto until = [now](SteadyTime then) {
      return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(then - now));
    };
    milliseconds wait = slot_.model == nullptr ? options_.idle_unload : until(last_request + options_.idle_unload);
    if (!index_.has_value()) wait = std::min(wait, until(open_retry_.next_try()));
    if (index_.has_value() && !changes_.empty()) wait = std::min(wait, until(write_retry_.next_try()));
    return wait;
  }

  void open_index() {
    // The first open may wait on another program's lock: the status says the index is on its way.
    if (!unavailable_cause_.has_value()) status_.set("loading", std::nullopt);
    auto opened = open_index_file(db_path_, cache_folder_, *options_.clock);
    if (!opened.has_value()) {
      become_unavailable(opened.error().message);
      return;
    }
    if (unavailable_cause_.has_value()) log("the index is available again");
    index_.emplace(std::move(opened).value());
    index_identity_ = identity_of_path(db_path_);
    unavailable_cause_.reset();
    open_retry_.succeeded();
    refresh_status();
  }

  // Another copy of the program may have moved the file aside (as damaged) and made a fresh one, or
  // the data folder may be gone: what is written must go to the file the path names, so the path is
  // opened again (a missing folder is made again).
  void keep_index_at_its_path() {
    // The intake's journal too; one that cannot be made again fails the next change the page sends.
    (void)intake_.keep_at_path();
    if (!index_.has_value() || identity_of_path(db_path_) == index_identity_) return;
    log("the index file at " + db_path_.string() + " is not the one open here any more; opening it again");
    index_.reset();
    open_index();
  }

  // Says why in the status, and tries again after a pause that doubles up to its bound.
  void become_unavailable(const std::string& cause) {
    if (cause != unavailable_cause_) log("DB open failed: " + cause);
    unavailable_cause_ = cause;
    index_.reset();
    open_retry_.failed();
    refresh_status();
  }

  void write_when_due() {
    if (!held_cause_.has_value() || write_retry_.due()) write_changes();
  }

  // Writes the accepted changes, a batch at a time, until they are written or held, or the worker is
  // told to stop. Once all are written, the intake need not keep them.
  void write_changes() {
    while (index_.has_value() && !changes_.empty() && !stopping()) {
      if (write_batch(changes_.take(kMaxBatchNotes)) == BatchOutcome::kHeld) return;
    }
    if (changes_.empty()) intake_.settle(received_changes_);
  }

  enum class BatchOutcome { kDone, kHeld };

  // A failure that can pass (a lock, a full disk) holds the batch for a later try. Corruption repairs
  // the file and writes the batch once more. Any other failure may be one note's fault: the notes are
  // then written one by one, so that it alone is lost, with its failure logged.
  BatchOutcome write_batch(std::vector<NoteChange> batch) {
    keep_index_at_its_path();
    if (!index_.has_value()) {
      changes_.put_back(std::move(batch));
      return BatchOutcome::kHeld;
    }
    begin_request(has_copy(batch));
    auto written = write_note_changes(*index_, model_provider(), batch);
    if (!written.has_value() && is_corruption_error(written.error().message)) {
      if (auto recovered = recover(has_copy(batch) ? kIndexLines : kDeleteLines); !recovered.has_value()) {
        log("semantic recovery failed: " + recovered.error().message);
        changes_.put_back(std::move(batch));
        return BatchOutcome::kHeld;
      }
      written = write_note_changes(*index_, model_provider(), batch);
      if (!written.has_value() && !is_passing_write_error(written.error().message)) {
        for (const NoteChange& change : batch) log(std::string(retry_failed_line(change)) + written.error().message);
        refresh_status();
        return BatchOutcome::kDone;
      }
    }
    if (!written.has_value() && is_passing_write_error(written.error().message)) {
      hold(std::move(batch), written.error().message);
      return BatchOutcome::kHeld;
    }
    if (!written.has_value()) return write_one_by_one(std::move(batch), written.error());
    if (model_given_up_for_stop(batch)) {
      // Written without the vectors a quitting download did not bring: the next start writes them again.
      changes_.put_back(std::move(batch));
      return BatchOutcome::kHeld;
    }
    settle(batch, *written);
    release_hold();
    refresh_status();
    return BatchOutcome::kDone;
  }

  BatchOutcome write_one_by_one(std::vector<NoteChange> batch, const Error& failure) {
    if (batch.size() == 1) {
      log(std::string(failed_line(batch.front())) + failure.message);
      refresh_status();
      return BatchOutcome::kDone;
    }
    for (std::size_t position = 0; position < batch.size(); ++position) {
      if (write_batch({std::move(batch[position])}) == BatchOutcome::kHeld) {
        changes_.put_back({std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(position) + 1),
                           std::make_move_iterator(batch.end())});
        return BatchOutcome::kHeld;
      }
    }
    return BatchOutcome::kDone;
  }

  // Each note's own failure is logged; the others are written.
  void settle(const std::vector<NoteChange>& batch, const std::vector<ChangeOutcome>& outcomes) {
    for (std::size_t position = 0; position < batch.size(); ++position) {
      const ChangeOutcome& outcome = outcomes[position];
      if (outcome.fault) {
        try {
          std::rethrow_exception(outcome.fault);
        } catch (const std::exception& error) {
          log(std::string("request failed: ") + error.what());
        } catch (...) {
          log("request failed: unknown fault");
        }
      } else if (!outcome.result.has_value()) {
        log(std::string(failed_line(batch[position])) + outcome.result.error().message);
      }
    }
  }

  // Keeps the batch for a later try, after a pause that doubles up to its bound, and says why.
  void hold(std::vector<NoteChange> batch, const std::string& cause) {
    if (cause != held_cause_) log("index changes are held until they can be written: " + cause);
    held_cause_ = cause;
    changes_.put_back(std::move(batch));
    write_retry_.failed();
    refresh_status();
  }

  void release_hold() {
    if (!held_cause_.has_value()) return;
    log("the held index changes are written");
    held_cause_.reset();
    write_retry_.succeeded();
  }

  bool stopping() const { return stopping_.load(); }

  bool model_given_up_for_stop(const std::vector<NoteChange>& batch) const {
    return stopping() && has_copy(batch) && slot_.model == nullptr && !slot_.load_error.has_value();
  }

  // Quitting without writing the queue: the requests still queued are taken up (reads are dropped and
  // hear "couldn't finish"), and the intake keeps every change not written for the next start.
  void leave_for_next_start(RequestChannel& channel) {
    if (taken_ahead_.has_value() && is_write(*taken_ahead_)) receive(*taken_ahead_);
    taken_ahead_.reset();
    while (auto next = channel.try_receive()) {
      if (is_write(*next)) receive(*next);
    }
    if (changes_.empty()) {
      intake_.settle_at_end(received_changes_);
      return;
    }
    if (held_cause_.has_value() || unavailable_cause_.has_value()) log_pending_notes();
    log(std::to_string(changes_.size()) + " accepted index changes are kept in the intake for the next start");
    intake_.close_with_pending();
  }

  // Each note whose change could not be written, by name; the changes stay as they are.
  void log_pending_notes() {
    std::vector<NoteChange> pending = changes_.take(changes_.size());
    for (const NoteChange& change : pending) {
      log("pending for the next start: " + std::string(change.is_deletion_only() ? "the deletion of note " : "note ") +
          change.id);
    }
    changes_.put_back(std::move(pending));
  }

  // At the end of the queue: changes still held keep being tried, with the same pauses, for a bounded
  // time; what is still not written then stays in the intake for the next start, named in the log.
  void finish_changes_at_quit() {
    const SteadyTime give_up = steady_now() + options_.quit_write_limit;
    while (!changes_.empty()) {
      if (index_.has_value()) {
        write_changes();
      } else {
        open_index();
      }
      if (changes_.empty() || steady_now() >= give_up) break;
      const SteadyTime next = index_.has_value() ? write_retry_.next_try() : open_retry_.next_try();
      std::this_thread::sleep_until(std::min(next, give_up));
    }
    if (changes_.empty()) {
      intake_.settle_at_end(received_changes_);
      return;
    }
    log(std::to_string(changes_.size()) + " accepted index changes could not be written before quitting: " +
        held_cause_.value_or(unavailable_cause_.value_or("the index is unavailable")));
    log_pending_notes();
    intake_.close_with_pending();
  }

  void begin_request(bool needs_model) {
    if (slot_.model == nullptr && slot_.load_error.has_value() && error_since_.has_value() &&
        std::chrono::duration_cast<std::chrono::seconds>(options_.clock->steady_now() - *error_since_) >=
            options_.retry_after) {
      slot_.load_error.reset();
      error_since_.reset();
    }
    if (index_.has_value() && !held_cause_.has_value() && slot_.model == nullptr && !slot_.load_error.has_value() &&
        needs_model) {
      status_.set("loading", std::nullopt);
    }
  }

  void refresh_status() {
    if (unavailable_cause_.has_value()) {
      status_.set_unavailable(std::string(localized(kIndexUnavailableBecause)) + *unavailable_cause_);
    } else if (held_cause_.has_value()) {
      status_.set("error", std::string(localized(kChangesHeldBecause)) + *held_cause_);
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
    return [this] { return ensure_embedding_model(slot_, *options_.factory, cache_folder_, stopping_); };
  }

  // A read that meets a corrupt file is answered as unfinished, never with what a fresh, empty file
  // would give, and the file is repaired for the requests that follow.
  template <class Work>
  auto read_with_recovery(const CorruptionLines& lines, const BilingualText& unfinished, Work work)
      -> decltype(work()) {
    auto result = work();
    if (result.has_value() || !is_corruption_error(result.error().message)) return result;
    (void)recover(lines);
    return Error{std::string(localized(unfinished))};
  }

  // Moves a corrupt file aside for a fresh one. A failed repair leaves the index unavailable until a
  // later try opens it.
  Result<void> recover(const CorruptionLines& lines) {
    log(lines.detected);
    auto recovered = recover_semantic_db(index_, db_path_, *options_.clock, index_identity_);
    if (!recovered.has_value()) {
      become_unavailable(recovered.error().message);
      return recovered;
    }
    index_identity_ = identity_of_path(db_path_);
    return recovered;
  }

  void handle(ReadRequest& request) {
    keep_index_at_its_path();
    if (!index_.has_value()) {
      answer_unavailable(request);
      return;
    }
    try {
      std::visit([this](auto& typed) { this->serve_one(typed); }, request);
    } catch (const std::exception& error) {
      // A fault in one request must not take the index down: answer it as unfinished and go on.
      log(std::string("request failed: ") + error.what());
      answer_unfinished(request);
    }
  }

  void serve_one(Search& search) {
    auto hits = read_with_recovery(kSearchLines, kSearchUnfinished, [&] {
      return run_hybrid_search(*index_, model_provider(), search.query, search.limit);
    });
    search.reply.set_value(std::move(hits));
  }

  void serve_one(Clusters& clusters) {
    auto result = read_with_recovery(kClustersLines, kDiscoveryUnfinished,
                                     [&] { return recompute_clusters(index_->connection(), *options_.clock); });
    clusters.reply.set_value(std::move(result));
  }

  void serve_one(Graph& graph) {
    auto result = read_with_recovery(kGraphLines, kGraphUnfinished, [&]() -> Result<KnowledgeGraph> {
      if (auto clusters = recompute_clusters(index_->connection(), *options_.clock); !clusters.has_value()) {
        return clusters.error();
      }
      return build_knowledge_graph(index_->connection());
    });
    graph.reply.set_value(std::move(result));
  }

  // A reader on its own connection met a damaged file: check it here, and rebuild it when it is.
  void serve_one(CheckIndex&) {
    auto verdict = check_semantic_db(index_->connection());
    if (!verdict.has_value() && is_corruption_error(verdict.error().message)) (void)recover(kReaderLines);
  }

  // While there is no database, reads hear that the index is unavailable.
  static void answer_unavailable(ReadRequest& request) {
    const auto answer = [](auto& reply, const BilingualText& text) {
      reply.set_value(Error{std::string(localized(text))});
    };
    if (auto* search = std::get_if<Search>(&request)) answer(search->reply, kSearchUnavailable);
    if (auto* clusters = std::get_if<Clusters>(&request)) answer(clusters->reply, kDiscoveryUnavailable);
    if (auto* graph = std::get_if<Graph>(&request)) answer(graph->reply, kGraphUnavailable);
  }

  static void answer_unfinished(ReadRequest& request) {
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
  Intake& intake_;
  const std::atomic<bool>& stopping_;
  const WorkerOptions& options_;
  std::optional<IndexSession> index_;             // none while the index is unavailable
  std::optional<FileIdentity> index_identity_;    // the file index_ has open, as its path named it then
  std::uint64_t received_changes_ = 0;            // index and delete requests received from the channel
  std::optional<std::string> unavailable_cause_;  // why there is no connection
  RetryPause open_retry_;                         // when to try the file again
  NoteChanges changes_;                           // accepted index changes not yet written
  std::optional<std::string> held_cause_;         // why the changes are held, none while they are not
  RetryPause write_retry_;                        // when to try held changes again
  std::optional<SemanticRequest> taken_ahead_;    // taken from the channel but not yet served
  ModelSlot slot_;
  std::optional<std::chrono::steady_clock::time_point> error_since_;
};

}  // namespace

void run_semantic_worker(const WorkerLinks& links, const std::filesystem::path& db_path,
                         const std::filesystem::path& cache_folder, const WorkerOptions& options) {
  Worker(links, db_path, cache_folder, options).serve(links.channel);
}

}  // namespace cairn::semantic
