#include "semantic/worker.h"

#include <exception>

#include "base/log.h"
#include "platform/app_folders.h"
#include "semantic/index_db.h"
#include "semantic/indexing.h"
#include "semantic/messages.h"

namespace cairn::semantic {
namespace {

void log(std::string_view text) { log_line(kSemanticLog, text); }

// Log lines of one kind of request that can meet a corrupt database.
struct CorruptionLines {
  std::string_view detected;
};
constexpr CorruptionLines kIndexLines{"database corruption detected; rebuilding semantic index"};
constexpr CorruptionLines kDeleteLines{"database corruption detected during delete; rebuilding semantic index"};
constexpr CorruptionLines kSearchLines{"database corruption detected during search; rebuilding semantic index"};
constexpr CorruptionLines kClustersLines{"database corruption detected during clustering; rebuilding semantic index"};
constexpr CorruptionLines kGraphLines{"database corruption detected during graph build; rebuilding semantic index"};

class Worker {
 public:
  Worker(sqlite::Connection connection, const std::filesystem::path& db_path, const std::filesystem::path& cache_folder,
         WorkerStatus& status, const WorkerOptions& options)
      : connection_(std::move(connection)),
        db_path_(db_path),
        cache_folder_(cache_folder),
        status_(status),
        options_(options) {}

  void serve(RequestChannel& channel) {
    while (true) {
      auto received = channel.receive_for(options_.idle_unload);
      if (received.closed) return;
      if (!received.value.has_value()) {
        if (slot_.model != nullptr) {
          slot_.model.reset();
          refresh_status();
        }
        continue;
      }
      begin_request(*received.value);
      handle(*received.value);
      refresh_status();
    }
  }

 private:
  void begin_request(const SemanticRequest& request) {
    if (slot_.model == nullptr && slot_.load_error.has_value() && error_since_.has_value() &&
        std::chrono::duration_cast<std::chrono::seconds>(options_.clock->steady_now() - *error_since_) >=
            options_.retry_after) {
      slot_.load_error.reset();
      error_since_.reset();
    }
    const bool needs_model = std::holds_alternative<IndexNote>(request) || std::holds_alternative<Search>(request);
    if (slot_.model == nullptr && !slot_.load_error.has_value() && needs_model) status_.set("loading", std::nullopt);
  }

  void refresh_status() {
    if (slot_.model != nullptr) {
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

  // A request's work, run once and, after a repaired corruption, once more.
  template <class Work>
  auto with_recovery(const CorruptionLines& lines, Work work) -> decltype(work()) {
    auto result = work();
    if (result.has_value() || !is_corruption_error(result.error().message)) return result;
    log(lines.detected);
    if (auto recovered = recover_semantic_db(connection_, db_path_, *options_.clock); !recovered.has_value()) {
      return recovered.error();
    }
    return work();
  }

  // Index and delete only log: nobody waits for them.
  template <class Work>
  void logged(const CorruptionLines& lines, std::string_view failed, std::string_view retry_failed, Work work) {
    auto result = work();
    if (result.has_value()) return;
    if (!is_corruption_error(result.error().message)) {
      log(std::string(failed) + result.error().message);
      return;
    }
    log(lines.detected);
    if (auto recovered = recover_semantic_db(connection_, db_path_, *options_.clock); !recovered.has_value()) {
      log("semantic recovery failed: " + recovered.error().message);
      return;
    }
    if (auto retried = work(); !retried.has_value()) log(std::string(retry_failed) + retried.error().message);
  }

  void handle(SemanticRequest& request) {
    try {
      std::visit([this](auto& typed) { serve_one(typed); }, request);
    } catch (const std::exception& error) {
      // A fault in one request must not take the index down: answer it as unfinished and go on.
      log(std::string("request failed: ") + error.what());
      answer_unfinished(request);
    }
  }

  void serve_one(IndexNote& note) {
    logged(kIndexLines, "index failed: ", "index retry failed: ", [&] {
      return index_note(connection_, model_provider(), note.id, note.title, note.content, note.updated_at);
    });
  }

  void serve_one(DeleteNote& note) {
    logged(kDeleteLines, "delete failed: ", "delete retry failed: ", [&] {
      return remove_note_from_index(connection_, note.id, *options_.clock);
    });
  }

  void serve_one(Search& search) {
    auto hits = with_recovery(
        kSearchLines, [&] { return run_hybrid_search(connection_, model_provider(), search.query, search.limit); });
    search.reply.set_value(std::move(hits));
  }

  void serve_one(Clusters& clusters) {
    auto result = with_recovery(kClustersLines, [&] { return recompute_clusters(connection_, *options_.clock); });
    clusters.reply.set_value(std::move(result));
  }

  void serve_one(Graph& graph) {
    auto result = with_recovery(kGraphLines, [&]() -> Result<KnowledgeGraph> {
      if (auto clusters = recompute_clusters(connection_, *options_.clock); !clusters.has_value()) {
        return clusters.error();
      }
      return build_knowledge_graph(connection_);
    });
    graph.reply.set_value(std::move(result));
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

  sqlite::Connection connection_;
  const std::filesystem::path& db_path_;
  const std::filesystem::path& cache_folder_;
  WorkerStatus& status_;
  const WorkerOptions& options_;
  ModelSlot slot_;
  std::optional<std::chrono::steady_clock::time_point> error_since_;
};

Result<sqlite::Connection> open_at_start(const std::filesystem::path& db_path, const Clock& clock) {
  auto opened = open_semantic_db(db_path);
  if (opened.has_value() || !is_corruption_error(opened.error().message)) return opened;
  log("existing database is corrupt; quarantining it before rebuild");
  if (auto moved = quarantine_semantic_db(db_path, clock); !moved.has_value()) return moved.error();
  return open_semantic_db(db_path);
}

}  // namespace

void run_semantic_worker(RequestChannel& channel, const std::filesystem::path& db_path,
                         const std::filesystem::path& cache_folder, WorkerStatus& status,
                         const WorkerOptions& options) {
  // The user's notes are copied in here: the folders are the user's alone.
  if (!platform::create_owner_only_folder(db_path.parent_path()).has_value() ||
      !platform::create_owner_only_folder(cache_folder).has_value()) {
    log("could not create semantic data directories");
    return;
  }
  auto connection = open_at_start(db_path, *options.clock);
  if (!connection.has_value()) {
    log("DB open failed: " + connection.error().message);
    return;
  }
  Worker(std::move(connection).value(), db_path, cache_folder, status, options).serve(channel);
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

Result<void> recover_semantic_db(sqlite::Connection& slot, const std::filesystem::path& db_path, const Clock& clock) {
  auto memory = sqlite::Connection::open(
      ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!memory.has_value()) return memory.error();
  slot = std::move(memory).value();  // closes the file's connection
  if (auto moved = quarantine_semantic_db(db_path, clock); !moved.has_value()) return moved.error();
  auto fresh = open_semantic_db(db_path);
  if (!fresh.has_value()) return fresh.error();
  slot = std::move(fresh).value();
  return {};
}

}  // namespace cairn::semantic
