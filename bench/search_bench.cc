// run_hybrid_search over 10,000 notes of about 3 KB each, limit 15, with the hashing test model, on the
// worker's kind of connection and on a memory-mapped reader, and in the same run the references on the
// same data: the full-text query alone, the scan of every stored vector through SQLite alone, and a
// dot-product scan of the same vectors held in memory. Each reports its median and 95th-percentile
// latency in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "semantic/fake_models.h"
#include "semantic/index_db.h"
#include "semantic/search.h"
#include "semantic/vector.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

// The checked build only shows that the benchmark runs; its index is small.
#ifdef NDEBUG
constexpr std::size_t kNotes = 10'000;
#else
constexpr std::size_t kNotes = 500;
#endif
constexpr std::uint64_t kLimit = 15;

// Titles are three topic words, each note's vector is its title's, and a note's text starts with its
// title; the rest is prose of about 3 KB drawn from a vocabulary of 4,096 made-up words with the
// long-tailed frequencies of real text. A two-topic query thus matches about a quarter of the notes
// both by keywords and by meaning, which gives the fusion real work. The common-word queries match
// every note by keywords: the worst case of the full-text side.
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

struct Corpus {
  cairn::testing::TempDir folder;
  std::optional<sqlite::Connection> connection;
  // A second reader of the same file that maps it into memory instead of reading it page by page
  // into SQLite's own small cache, to show what the connection settings are worth.
  std::optional<sqlite::Connection> mapped;
  std::vector<Vector> vectors;  // the stored vectors, also held in memory for the reference scan
  std::vector<std::string> topic_queries;
  std::vector<std::string> common_queries;
};

Result<void> fill(sqlite::Connection& db, Corpus& corpus) {
  std::mt19937 random(11);
  auto topic = [&] { return std::string(kTopics[random() % std::size(kTopics)]); };
  const std::vector<std::string> vocabulary = make_vocabulary();
  // Zipf's law: the word of rank r is drawn with a weight of 1 / r.
  std::vector<double> weights;
  for (std::size_t rank = 1; rank <= vocabulary.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
  std::discrete_distribution<std::size_t> prose(weights.begin(), weights.end());

  if (auto begun = db.execute("BEGIN"); !begun.has_value()) return begun;
  auto note = db.prepare("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, 1)");
  auto fts = db.prepare("INSERT INTO notes_fts (rowid, title, content) VALUES (?1, ?2, ?3)");
  auto embedding =
      db.prepare("INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES (?1, 'h', ?2, 1)");
  if (!note.has_value()) return note.error();
  if (!fts.has_value()) return fts.error();
  if (!embedding.has_value()) return embedding.error();
  for (std::size_t index = 0; index < kNotes; ++index) {
    const std::string id = "note-" + std::to_string(index);
    const std::string title = topic() + " " + topic() + " " + topic();
    std::string content = title + ".";
    while (content.size() < 3000) {
      content += " " + vocabulary[prose(random)];
      if (random() % 15 == 0) content += ".";
    }
    auto unit = normalize_vector(testing::hashing_vector(title));
    if (!unit.has_value()) return unit.error();
    for (auto* statement : {&*note, &*fts, &*embedding}) statement->reset();
    if (auto done = note->bind_all(std::string_view(id), std::string_view(title), std::string_view(content));
        !done.has_value()) {
      return done;
    }
    if (auto done = note->run(); !done.has_value()) return done;
    const auto rowid = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db.get()));
    if (auto done = fts->bind_all(rowid, std::string_view(title), std::string_view(content)); !done.has_value()) {
      return done;
    }
    if (auto done = fts->run(); !done.has_value()) return done;
    if (auto done = embedding->bind(1, std::string_view(id)); !done.has_value()) return done;
    if (auto done = embedding->bind(2, vector_to_blob(*unit)); !done.has_value()) return done;
    if (auto done = embedding->run(); !done.has_value()) return done;
    corpus.vectors.push_back(std::move(unit).value());
  }
  if (auto committed = db.execute("COMMIT"); !committed.has_value()) return committed;
  for (int query = 0; query < 64; ++query) {
    corpus.topic_queries.push_back(topic() + " " + topic());
    corpus.common_queries.push_back(std::string(kCommonWords[random() % std::size(kCommonWords)]) + " " +
                                    kCommonWords[random() % std::size(kCommonWords)]);
  }
  return db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

Corpus& corpus() {
  // Built once for all benchmarks and left to the end of the process.
  static Corpus* built = [] {
    auto* made = new Corpus;
    auto opened = open_semantic_db(made->folder / "semantic-index.sqlite3");
    if (opened.has_value()) {
      made->connection.emplace(std::move(opened).value());
      if (auto filled = fill(*made->connection, *made); !filled.has_value()) made->connection.reset();
      auto reader = open_semantic_db_readonly(made->folder / "semantic-index.sqlite3");
      if (reader.has_value() && reader->execute("PRAGMA mmap_size = 268435456").has_value()) {
        made->mapped.emplace(std::move(reader).value());
      }
    }
    return made;
  }();
  return *built;
}

// Times each iteration on its own and reports the median and the 95th percentile.
template <class Work>
void run_timed(benchmark::State& state, Work work) {
  Corpus& data = corpus();
  if (!data.connection.has_value() || !data.mapped.has_value()) {
    state.SkipWithError("the index could not be built");
    return;
  }
  const auto& queries =
      static_cast<QueryKind>(state.range(0)) == QueryKind::kTopics ? data.topic_queries : data.common_queries;
  state.SetLabel(static_cast<QueryKind>(state.range(0)) == QueryKind::kTopics ? "two topics" : "two common words");
  std::vector<double> latencies_ms;
  std::size_t round = 0;
  for (auto _ : state) {
    const std::string& query = queries[round++ % queries.size()];
    const auto start = std::chrono::steady_clock::now();
    if (!work(data, query)) {
      state.SkipWithError("the search failed");
      return;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) { return latencies_ms[static_cast<std::size_t>(p * (latencies_ms.size() - 1))]; };
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p95_ms"] = percentile(0.95);
}

void BM_HybridSearch(benchmark::State& state) {
  auto model = testing::FakeModel(std::make_shared<testing::ModelCalls>(), testing::embed_by_hashing);
  const ModelProvider provider = [&] { return static_cast<EmbeddingModel*>(&model); };
  std::size_t hits = 0;
  run_timed(state, [&](Corpus& data, const std::string& query) {
    auto found = run_hybrid_search(*data.connection, provider, query, kLimit);
    if (found.has_value()) hits = found->size();
    return found.has_value();
  });
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_HybridSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same search over the memory-mapped reader.
void BM_HybridSearchMapped(benchmark::State& state) {
  auto model = testing::FakeModel(std::make_shared<testing::ModelCalls>(), testing::embed_by_hashing);
  const ModelProvider provider = [&] { return static_cast<EmbeddingModel*>(&model); };
  run_timed(state, [&](Corpus& data, const std::string& query) {
    return run_hybrid_search(*data.mapped, provider, query, kLimit).has_value();
  });
}
BENCHMARK(BM_HybridSearchMapped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The search as it runs while the model cannot be loaded.
void BM_HybridSearchWithoutModel(benchmark::State& state) {
  const ModelProvider no_model = [] { return static_cast<EmbeddingModel*>(nullptr); };
  run_timed(state, [&](Corpus& data, const std::string& query) {
    return run_hybrid_search(*data.connection, no_model, query, kLimit).has_value();
  });
}
BENCHMARK(BM_HybridSearchWithoutModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reference: the full-text query with its snippets, 2 × limit rows.
void BM_BaselineFullTextOnly(benchmark::State& state) {
  run_timed(state, [](Corpus& data, const std::string& query) {
    auto statement = data.connection->prepare(
        "SELECT n.id, n.title, snippet(notes_fts, 1, '', '', '…', 18) FROM notes_fts "
        "JOIN notes n ON notes_fts.rowid = n.rowid WHERE notes_fts MATCH ?1 ORDER BY rank LIMIT ?2");
    if (!statement.has_value()) return false;
    if (!statement->bind_all(std::string_view(build_fts_query(query)), std::int64_t{2 * kLimit}).has_value()) {
      return false;
    }
    while (true) {
      auto row = statement->step();
      if (!row.has_value()) return false;
      if (!*row) break;
      benchmark::DoNotOptimize(statement->column_text(2));
    }
    return true;
  });
}
BENCHMARK(BM_BaselineFullTextOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reference: every stored vector read through SQLite and compared, nothing else.
void BM_BaselineStoredVectorScan(benchmark::State& state) {
  run_timed(state, [](Corpus& data, const std::string& query) {
    const Vector query_vector = normalize_vector(testing::hashing_vector(query)).value();
    auto statement = data.connection->prepare("SELECT vector FROM note_embeddings");
    if (!statement.has_value()) return false;
    Vector stored(kEmbeddingDimension);
    float best = -1;
    while (true) {
      auto row = statement->step();
      if (!row.has_value()) return false;
      if (!*row) break;
      const auto blob = statement->column_blob(0);
      if (blob.size() != kVectorBlobBytes) return false;
      std::memcpy(stored.data(), blob.data(), kVectorBlobBytes);
      best = std::max(best, dot_product(query_vector, stored));
    }
    benchmark::DoNotOptimize(best);
    return true;
  });
}
BENCHMARK(BM_BaselineStoredVectorScan)->Arg(0)->Unit(benchmark::kMillisecond);

// Reference: the same vectors held in memory, scored, kept from 0.3 and sorted.
void BM_BaselineMemoryVectorScan(benchmark::State& state) {
  run_timed(state, [](Corpus& data, const std::string& query) {
    const Vector query_vector = normalize_vector(testing::hashing_vector(query)).value();
    std::vector<std::pair<float, std::size_t>> kept;
    for (std::size_t index = 0; index < data.vectors.size(); ++index) {
      const float similarity = dot_product(query_vector, data.vectors[index]);
      if (similarity >= 0.3f) kept.emplace_back(similarity, index);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    kept.resize(std::min<std::size_t>(kept.size(), 2 * kLimit));
    benchmark::DoNotOptimize(kept);
    return true;
  });
}
BENCHMARK(BM_BaselineMemoryVectorScan)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cairn::semantic
