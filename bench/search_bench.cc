// The semantic index's read paths at 1,000, 10,000 and 50,000 notes of about 3 KB each: run_hybrid_search
// (limit 15) split into its keyword list and its vector list, recompute_clusters and
// build_knowledge_graph, each with its median latency in milliseconds. Each search round also runs the
// references on the same data and the same query: the full-text query alone, and a scan of the same
// vectors held in memory as one matrix, scored by the BLAS (cblas_sgemv, on one thread like the
// search), kept from 0.3 and the best 2 × limit sorted out; "ratio" is the search's median over the
// sum of the references' medians. The query's embedding is left out: the model hands out vectors
// worked out beforehand, and the moment it is asked splits the search's time into its two parts. The
// search's stored vectors are read into memory when the index is built, untimed, as the worker reads
// them once per open; "vectors_mb" is what they take.
//
// One index is kept at a time: the benchmarks of one size run together, and the next size replaces the
// index before it.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "bench_timing.h"
#include "semantic/clusters.h"
#include "semantic/fake_models.h"
#include "semantic/graph.h"
#include "semantic/index_db.h"
#include "semantic/index_session.h"
#include "semantic/search.h"
#include "semantic/vector.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

using cairn::bench::elapsed_ms;
using cairn::bench::median;

using SteadyClock = std::chrono::steady_clock;

#ifdef NDEBUG
constexpr std::int64_t kNoteCounts[] = {1'000, 10'000, 50'000};
// Fixed rounds, so that each median comes from enough of them whatever the minimum time: at 50,000 notes
// a round of common words takes about half a second. Recomputing the clusters of the largest index
// takes seconds: one run is read as it is.
constexpr benchmark::IterationCount kSearchRounds = 25;
constexpr benchmark::IterationCount kClusterRounds = 5;
constexpr benchmark::IterationCount kGraphRounds = 5;
constexpr std::int64_t kSingleClusterRunFrom = 50'000;
#else
// The checked build only shows that the benchmark runs; its indexes are small and the minimum time
// given on the command line decides the rounds.
constexpr std::int64_t kNoteCounts[] = {200, 500};
constexpr benchmark::IterationCount kSearchRounds = 0;
constexpr benchmark::IterationCount kClusterRounds = 0;
constexpr benchmark::IterationCount kGraphRounds = 0;
constexpr std::int64_t kSingleClusterRunFrom = 1'000'000;
#endif
constexpr std::uint64_t kLimit = 15;
constexpr std::size_t kContentBytes = 3'000;
constexpr std::size_t kTagCount = 40;

// Titles are three topic words, each note's vector is its title's, and a note's text starts with its
// title; the rest is prose drawn from a vocabulary of 4,096 made-up words with the long-tailed
// frequencies of real text, then a link to an earlier note's title and one of 40 tags, which give the
// graph its link and tag edges. A two-topic query thus matches about a quarter of the notes both by
// keywords and by meaning, which gives the fusion real work. The common-word queries match every note by
// keywords and none by meaning: the worst case of the full-text side.
const char* const kTopics[] = {"møde",    "projekt", "budget", "kunde",   "sprint", "skole",    "rejse",   "kaffe",
                               "bog",     "film",    "musik",  "træning", "have",   "opskrift", "familie", "arbejde",
                               "rapport", "ferie",   "cykel",  "bil",     "hus",    "sundhed",  "penge",   "venner"};
const char* const kCommonWords[] = {"og", "det", "er", "en", "at", "i", "på", "med"};

enum class QueryKind { kTopics = 0, kCommonWords = 1 };

std::vector<std::string> make_vocabulary() {
  const char* const kSyllables[] = {"ka", "to", "mi", "sø", "læ", "ber", "ing", "en", "ra", "fo", "du",
                                    "vi", "sk", "ål", "ne", "tr", "pe",  "lu",  "gi", "ha", "mo", "et",
                                    "sa", "ny", "re", "da", "ko", "bi",  "el",  "is", "or", "um"};
  std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
  for (std::size_t index = 0; words.size() < 4096; ++index) {
    std::string word;
    for (std::size_t rest = index + 32; rest > 0; rest /= 32) word += kSyllables[rest % 32];
    words.push_back(std::move(word));
  }
  return words;
}

struct Query {
  std::string text;
  Vector raw_vector;   // as the model gives it
  Vector unit_vector;  // for the in-memory reference
};

struct Corpus {
  std::size_t notes = 0;
  cairn::testing::TempDir folder;
  std::optional<IndexSession> index;
  std::vector<float> matrix;  // the stored vectors row after row, for the reference scan
  std::vector<Query> topic_queries;
  std::vector<Query> common_queries;
  bool clustered = false;
};

// All rows in one transaction through statements prepared once, written as the indexing code leaves
// them: note, full-text row under the note's rowid, vector.
Result<void> fill(Corpus& corpus) {
  sqlite::Connection& db = corpus.index->connection();
  std::mt19937 random(11);
  auto topic = [&] { return std::string(kTopics[random() % std::size(kTopics)]); };
  const std::vector<std::string> vocabulary = make_vocabulary();
  // Zipf's law: the word of rank r is drawn with a weight of 1 / r.
  std::vector<double> weights;
  for (std::size_t rank = 1; rank <= vocabulary.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
  std::discrete_distribution<std::size_t> prose(weights.begin(), weights.end());

  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction.has_value()) return transaction.error();
  auto note = db.prepare("INSERT INTO notes (rowid, id, title, content, updated_at) VALUES (?1, ?2, ?3, ?4, ?1)");
  auto fts = db.prepare("INSERT INTO notes_fts (rowid, title, content) VALUES (?1, ?2, ?3)");
  auto embedding =
      db.prepare("INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES (?1, 'h', ?2, 1)");
  if (!note.has_value()) return note.error();
  if (!fts.has_value()) return fts.error();
  if (!embedding.has_value()) return embedding.error();
  std::vector<std::string> titles;
  corpus.matrix.reserve(corpus.notes * kEmbeddingDimension);
  for (std::size_t index = 0; index < corpus.notes; ++index) {
    const auto rowid = static_cast<std::int64_t>(index + 1);
    const std::string id = "note-" + std::to_string(index);
    titles.push_back(topic() + " " + topic() + " " + topic());
    const std::string& title = titles.back();
    std::string content = title + ".";
    while (content.size() < kContentBytes) {
      content += ' ';
      content += vocabulary[prose(random)];
      if (random() % 15 == 0) content += '.';
    }
    if (index > 0) content += "\n\nSe også [[" + titles[random() % index] + "]].";
    content += "\n#emne" + std::to_string(index % kTagCount) + "\n";
    auto unit = normalize_vector(testing::hashing_vector(title));
    if (!unit.has_value()) return unit.error();
    for (auto* statement : {&*note, &*fts, &*embedding}) statement->reset();
    if (auto done = note->bind_all(rowid, std::string_view(id), std::string_view(title), std::string_view(content));
        !done.has_value()) {
      return done;
    }
    if (auto done = note->run(); !done.has_value()) return done;
    if (auto done = fts->bind_all(rowid, std::string_view(title), std::string_view(content)); !done.has_value()) {
      return done;
    }
    if (auto done = fts->run(); !done.has_value()) return done;
    if (auto done = embedding->bind(1, std::string_view(id)); !done.has_value()) return done;
    if (auto done = embedding->bind(2, vector_to_blob(*unit)); !done.has_value()) return done;
    if (auto done = embedding->run(); !done.has_value()) return done;
    corpus.matrix.insert(corpus.matrix.end(), unit->begin(), unit->end());
  }
  if (auto committed = transaction->commit(); !committed.has_value()) return committed;

  auto add_query = [](std::vector<Query>& queries, std::string text) -> Result<void> {
    Vector raw = testing::hashing_vector(text);
    auto unit = normalize_vector(raw);
    if (!unit.has_value()) return unit.error();
    queries.push_back(Query{std::move(text), std::move(raw), std::move(unit).value()});
    return {};
  };
  for (int query = 0; query < 64; ++query) {
    if (auto added = add_query(corpus.topic_queries, topic() + " " + topic()); !added.has_value()) return added;
    std::string common = std::string(kCommonWords[random() % std::size(kCommonWords)]) + " " +
                         kCommonWords[random() % std::size(kCommonWords)];
    if (auto added = add_query(corpus.common_queries, std::move(common)); !added.has_value()) return added;
  }
  return db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The index of `notes` notes, built on first need; the index of another size is dropped first, files and
// all. Null with `error` set when it could not be built.
Corpus* corpus_of(std::int64_t notes, std::string& error) {
  static std::unique_ptr<Corpus> current;
  if (current != nullptr && current->notes == static_cast<std::size_t>(notes)) return current.get();
  current.reset();
  auto made = std::make_unique<Corpus>();
  made->notes = static_cast<std::size_t>(notes);
  auto opened = open_semantic_db(made->folder / "semantic-index.sqlite3");
  if (!opened.has_value()) {
    error = with_cause("the index could not be opened", opened.error()).message;
    return nullptr;
  }
  made->index.emplace(std::move(opened).value());
  if (auto filled = fill(*made); !filled.has_value()) {
    error = with_cause("the index could not be filled", filled.error()).message;
    return nullptr;
  }
  if (auto read = made->index->vectors(); !read.has_value()) {
    error = with_cause("the stored vectors could not be read", read.error()).message;
    return nullptr;
  }
  current = std::move(made);
  return current.get();
}

// Hands out the vectors of the benchmark's queries, worked out before any timing, and notes when it was
// asked. run_hybrid_search reads its keyword list before it embeds the query and its vector list
// after, so the time before the call is the keyword part and the time after it is the vector part
// (with the fusion of at most 60 listed notes, a few microseconds).
class PrecomputedModel final : public EmbeddingModel {
 public:
  explicit PrecomputedModel(const std::vector<Query>& queries) {
    for (const Query& query : queries) vectors_.emplace(query.text, query.raw_vector);
  }

  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::size_t) override {
    asked_at = SteadyClock::now();
    std::vector<Vector> found;
    for (const std::string& text : texts) {
      const auto vector = vectors_.find(text);
      if (vector == vectors_.end()) return Error{"no vector for the query \"" + text + "\""};
      found.push_back(vector->second);
    }
    answered_at = SteadyClock::now();
    return found;
  }

  SteadyClock::time_point asked_at;
  SteadyClock::time_point answered_at;

 private:
  std::map<std::string, Vector> vectors_;
};

// Reference: the full-text query the search runs, with its snippets, 2 × limit rows.
bool run_full_text_reference(sqlite::Connection& db, const std::string& query) {
  auto statement = db.prepare(
      "SELECT n.id, n.title, snippet(notes_fts, 1, '', '', '…', 18) FROM notes_fts "
      "JOIN notes n ON notes_fts.rowid = n.rowid WHERE notes_fts MATCH ?1 ORDER BY rank LIMIT ?2");
  if (!statement.has_value()) return false;
  if (!statement->bind_all(std::string_view(build_fts_query(query)), std::int64_t{2 * kLimit}).has_value()) {
    return false;
  }
  while (true) {
    auto row = statement->step();
    if (!row.has_value()) return false;
    if (!*row) return true;
    benchmark::DoNotOptimize(statement->column_text(2));
  }
}

// Reference: the same vectors held in memory as one matrix, all scored by one matrix-vector product,
// kept from 0.3 and the best 2 × limit sorted out.
void run_scan_reference(const std::vector<float>& matrix, const Vector& query_vector, std::vector<float>& scores) {
  const std::size_t rows = matrix.size() / kEmbeddingDimension;
  scores.resize(rows);
  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(rows), static_cast<blasint>(kEmbeddingDimension), 1.0f,
              matrix.data(), static_cast<blasint>(kEmbeddingDimension), query_vector.data(), 1, 0.0f, scores.data(), 1);
  std::vector<std::pair<float, std::size_t>> kept;
  for (std::size_t index = 0; index < rows; ++index) {
    if (scores[index] >= 0.3f) kept.emplace_back(scores[index], index);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  kept.resize(std::min<std::size_t>(kept.size(), 2 * kLimit));
  benchmark::DoNotOptimize(kept);
}

// Arguments: notes, query kind. Each round takes the next query and runs the search and both
// references on it, so that all three meet the same load of the machine; the search goes first in
// every other round, so that neither it nor the full-text reference always finds the other's pages in
// SQLite's cache. The iteration time is the search's.
void BM_HybridSearch(benchmark::State& state) {
  std::string error;
  Corpus* data = corpus_of(state.range(0), error);
  if (data == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto kind = static_cast<QueryKind>(state.range(1));
  state.SetLabel(kind == QueryKind::kTopics ? "two topics" : "two common words");
  const std::vector<Query>& queries = kind == QueryKind::kTopics ? data->topic_queries : data->common_queries;
  PrecomputedModel model(queries);
  const ModelProvider provider = [&] { return static_cast<EmbeddingModel*>(&model); };

  std::vector<double> keyword_ms, vector_ms, hybrid_ms, full_text_ms, scan_ms;
  std::vector<float> scores;
  std::size_t hits = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    const Query& query = queries[round % queries.size()];
    auto run_search = [&] {
      const auto start = SteadyClock::now();
      auto found = run_hybrid_search(*data->index, provider, query.text, kLimit);
      const auto end = SteadyClock::now();
      if (!found.has_value()) {
        error = with_cause("the search failed", found.error()).message;
        return false;
      }
      if (model.asked_at < start) {
        error = "the search did not ask for the query's vector";
        return false;
      }
      hits = found->size();
      keyword_ms.push_back(elapsed_ms(start, model.asked_at));
      vector_ms.push_back(elapsed_ms(model.answered_at, end));
      hybrid_ms.push_back(keyword_ms.back() + vector_ms.back());
      return true;
    };
    auto run_full_text = [&] {
      const auto start = SteadyClock::now();
      if (!run_full_text_reference(data->index->connection(), query.text)) {
        error = "the full-text reference failed";
        return false;
      }
      full_text_ms.push_back(elapsed_ms(start, SteadyClock::now()));
      return true;
    };
    const bool done = round % 2 == 0 ? run_search() && run_full_text() : run_full_text() && run_search();
    if (!done) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto start = SteadyClock::now();
    run_scan_reference(data->matrix, query.unit_vector, scores);
    scan_ms.push_back(elapsed_ms(start, SteadyClock::now()));
    state.SetIterationTime(hybrid_ms.back() / 1000.0);
    ++round;
  }
  const double hybrid = median(hybrid_ms);
  const double references = median(full_text_ms) + median(scan_ms);
  state.counters["keyword_ms"] = median(keyword_ms);
  state.counters["vector_ms"] = median(vector_ms);
  state.counters["hybrid_ms"] = hybrid;
  state.counters["fts_ref_ms"] = median(full_text_ms);
  state.counters["scan_ref_ms"] = median(scan_ms);
  state.counters["ratio"] = references > 0 ? hybrid / references : 0;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["vectors_mb"] =
      static_cast<double>(data->index->vectors().value()->size() * kVectorBlobBytes) / (1024.0 * 1024.0);
}

// Argument: notes. Every run groups all notes again and rewrites both cluster tables.
void BM_RecomputeClusters(benchmark::State& state) {
  std::string error;
  Corpus* data = corpus_of(state.range(0), error);
  if (data == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> latencies_ms;
  std::size_t clusters = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto result = recompute_clusters(data->index->connection(), system_clock());
    latencies_ms.push_back(elapsed_ms(start, SteadyClock::now()));
    if (!result.has_value()) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    clusters = result->size();
  }
  data->clustered = true;
  state.counters["median_ms"] = median(latencies_ms);
  state.counters["clusters"] = static_cast<double>(clusters);
}

// Argument: notes. The graph is built as the application builds it, after the clusters: they are
// recomputed first, untimed, unless the clusters benchmark of this index already did.
void BM_BuildKnowledgeGraph(benchmark::State& state) {
  std::string error;
  Corpus* data = corpus_of(state.range(0), error);
  if (data == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (!data->clustered) {
    if (auto result = recompute_clusters(data->index->connection(), system_clock()); !result.has_value()) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    data->clustered = true;
  }
  std::vector<double> latencies_ms;
  std::size_t nodes = 0;
  std::size_t edges = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto graph = build_knowledge_graph(data->index->connection());
    latencies_ms.push_back(elapsed_ms(start, SteadyClock::now()));
    if (!graph.has_value()) {
      state.SkipWithError(graph.error().message.c_str());
      return;
    }
    nodes = graph->nodes.size();
    edges = graph->edges.size();
    benchmark::DoNotOptimize(graph);
  }
  state.counters["median_ms"] = median(latencies_ms);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["edges"] = static_cast<double>(edges);
}

// Grouped by size, so that each index is built once and dropped before the next.
const bool kRegistered = [] {
  // The search scans on the worker's one thread; the reference scan gets one thread too.
  openblas_set_num_threads(1);
  auto rounds = [](benchmark::internal::Benchmark* benchmark, benchmark::IterationCount count) {
    if (count > 0) benchmark->Iterations(count);
  };
  for (const std::int64_t notes : kNoteCounts) {
    rounds(benchmark::RegisterBenchmark("BM_HybridSearch", BM_HybridSearch)
               ->ArgNames({"notes", "common"})
               ->Args({notes, static_cast<std::int64_t>(QueryKind::kTopics)})
               ->Args({notes, static_cast<std::int64_t>(QueryKind::kCommonWords)})
               ->UseManualTime()
               ->Unit(benchmark::kMillisecond),
           kSearchRounds);
    rounds(benchmark::RegisterBenchmark("BM_RecomputeClusters", BM_RecomputeClusters)
               ->ArgName("notes")
               ->Arg(notes)
               ->UseRealTime()
               ->Unit(benchmark::kMillisecond),
           notes >= kSingleClusterRunFrom ? 1 : kClusterRounds);
    rounds(benchmark::RegisterBenchmark("BM_BuildKnowledgeGraph", BM_BuildKnowledgeGraph)
               ->ArgName("notes")
               ->Arg(notes)
               ->UseRealTime()
               ->Unit(benchmark::kMillisecond),
           kGraphRounds);
  }
  return true;
}();

}  // namespace
}  // namespace cairn::semantic
