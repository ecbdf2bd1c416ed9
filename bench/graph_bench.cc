// build_knowledge_graph on a full graph: the 600 most recently updated notes, each with a vector
// (179,700 dot products of 384 values), a few kilobytes of mixed Danish and English text with wiki links
// and hashtags; in an index of only those 600 notes and in one of 50,000, where the graph should cost
// about the same. In the same run: reading the same rows and vectors (the floor any build pays), and the
// 179,700 dot products done one pair at a time with dot_product (what the comparison alone costs without
// interleaving pairs).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "semantic/graph.h"
#include "semantic/index_db.h"
#include "semantic/vector.h"

namespace {

namespace semantic = cairn::semantic;

constexpr int kGraphNotes = 600;
constexpr int kTagCount = 40;

constexpr std::string_view kWords[] = {
    "møde",    "projekt", "budget", "plan",    "idé",     "kunde", "rapport", "uge",     "opgave", "status",
    "meeting", "draft",   "review", "release", "roadmap", "team",  "notes",   "summary", "design", "research",
    "æble",    "kaffe",   "rejse",  "bog",     "løb",     "have",  "økonomi", "skole",   "musik",  "film"};

// Deterministic pseudo-random numbers, so every run measures the same graph.
class Xorshift {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  float unit() { return static_cast<float>(next() % 20001) / 10000.0f - 1.0f; }

 private:
  std::uint32_t state_ = 2463534242u;
};

std::string title_of(int note) { return "Note " + std::to_string(note) + " " + std::string(kWords[note % 30]); }

// About 3 KB: a heading, paragraphs of words, three links to other notes (one escaped, one as a link
// line, and one with an alias, which stays part of the target and so finds no note) and three tags:
// one of 40 (15 notes each), one of 17 (35 or 36 notes each) and a word (20 notes each).
std::string content_of(int note, int first, Xorshift& random) {
  std::string text = "# " + title_of(note) + "\n\n";
  for (int paragraph = 0; paragraph < 6; ++paragraph) {
    for (int word = 0; word < 70; ++word) {
      text.append(kWords[random.next() % 30]).append(word % 12 == 11 ? ". " : " ");
    }
    text += "\n\n";
  }
  // Links of the graph's notes go to other notes of the graph; the notes before `first` never show.
  const auto linked = [&](int offset) { return first + (note - first + offset) % kGraphNotes; };
  text += "Se også [[" + title_of(linked(7)) + "|den anden]] og \\[\\[" + title_of(linked((note - first) * 12 + 1)) +
          "\\]\\].\n";
  text += ":::wikilink \"" + title_of(linked(101)) + "\"\n";
  text += "#tag" + std::to_string(note % kTagCount) + " #emne" + std::to_string(note % 17) + " #" +
          std::string(kWords[note % 30]) + "\n";
  return text;
}

// The index file of the benchmark in its own temp folder, removed at exit. The notes' update times are
// their numbers, so the graph takes the last 600.
class BenchIndex {
 public:
  explicit BenchIndex(int note_count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cairn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    auto opened = semantic::open_semantic_db(folder_ / "semantic-index.sqlite3");
    if (!opened.has_value()) std::abort();
    db_.emplace(std::move(opened.value()));
    fill(note_count);
  }
  ~BenchIndex() {
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  cairn::sqlite::Connection& db() { return *db_; }
  const std::vector<semantic::Vector>& vectors() const { return vectors_; }

 private:
  void fill(int note_count) {
    Xorshift random;
    if (!db_->execute("BEGIN").has_value()) std::abort();
    auto note = db_->prepare("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, ?4)").value();
    auto vector = db_->prepare("INSERT INTO note_embeddings VALUES (?1, 'hash', ?2, 0)").value();
    for (int index = 0; index < note_count; ++index) {
      const std::string id = "note-" + std::to_string(index);
      note.reset();
      if (!note.bind_all(id, title_of(index), content_of(index, note_count - kGraphNotes, random), std::int64_t{index})
               .has_value() ||
          !note.run().has_value()) {
        std::abort();
      }
      std::vector<float> values(semantic::kEmbeddingDimension);
      for (float& value : values) value = random.unit();
      const semantic::Vector normalized = semantic::normalize_vector(values).value();
      if (index >= note_count - kGraphNotes) vectors_.push_back(normalized);
      vector.reset();
      if (!vector.bind(1, id).has_value() || !vector.bind(2, semantic::vector_to_blob(normalized)).has_value() ||
          !vector.run().has_value()) {
        std::abort();
      }
    }
    if (!db_->execute("COMMIT").has_value()) std::abort();
  }

  std::filesystem::path folder_;
  std::optional<cairn::sqlite::Connection> db_;
  std::vector<semantic::Vector> vectors_;
};

// One index per size, kept for the whole run.
BenchIndex& bench_index(const benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<BenchIndex>> indexes;
  auto& index = indexes[state.range(0)];
  if (index == nullptr) index = std::make_unique<BenchIndex>(static_cast<int>(state.range(0)));
  return *index;
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgName("notes")->Arg(kGraphNotes)->Arg(50'000)->Unit(benchmark::kMillisecond);
}

void BM_BuildKnowledgeGraph(benchmark::State& state) {
  auto& db = bench_index(state).db();
  std::vector<semantic::GraphEdge> edges;
  for (auto _ : state) {
    auto graph = semantic::build_knowledge_graph(db);
    if (!graph.has_value()) std::abort();
    edges = std::move(graph->edges);
    benchmark::DoNotOptimize(edges);
  }
  const auto count = [&](semantic::GraphEdgeType type) {
    return static_cast<double>(
        std::count_if(edges.begin(), edges.end(), [&](const auto& e) { return e.edge_type == type; }));
  };
  state.counters["explicit"] = count(semantic::GraphEdgeType::kExplicit);
  state.counters["tags"] = count(semantic::GraphEdgeType::kTags);
  state.counters["semantic"] = count(semantic::GraphEdgeType::kSemantic);
}
BENCHMARK(BM_BuildKnowledgeGraph)->Apply(sizes);

// The floor of reading: the same notes query and one vector lookup per note, every column copied out.
void BM_BaselineReadRows(benchmark::State& state) {
  auto& db = bench_index(state).db();
  for (auto _ : state) {
    auto notes = db.prepare("SELECT id, title, content FROM notes ORDER BY updated_at DESC, id ASC LIMIT ?1").value();
    auto vector = db.prepare("SELECT vector FROM note_embeddings WHERE note_id = ?1").value();
    if (!notes.bind(1, std::int64_t{kGraphNotes}).has_value()) std::abort();
    std::size_t bytes = 0;
    while (notes.step().value()) {
      const std::string id = notes.column_text(0);
      bytes += id.size() + notes.column_text(1).size() + notes.column_text(2).size();
      vector.reset();
      if (!vector.bind(1, id).has_value()) std::abort();
      if (vector.step().value()) bytes += semantic::blob_to_vector(vector.column_blob(0)).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BaselineReadRows)->Apply(sizes);

// Every pair's dot product, one pair at a time, in the same single-precision index order.
void BM_BaselineDotProducts(benchmark::State& state) {
  const auto& vectors = bench_index(state).vectors();
  for (auto _ : state) {
    float total = 0.0f;
    for (std::size_t a = 0; a < vectors.size(); ++a) {
      for (std::size_t b = a + 1; b < vectors.size(); ++b) total += semantic::dot_product(vectors[a], vectors[b]);
    }
    benchmark::DoNotOptimize(total);
  }
  // NOLINTNEXTLINE(bugprone-integer-division): n * (n - 1) is even, so the pair count is exact.
  state.counters["pairs"] = static_cast<double>(vectors.size() * (vectors.size() - 1) / 2);
}
BENCHMARK(BM_BaselineDotProducts)->Arg(kGraphNotes)->Unit(benchmark::kMillisecond);

}  // namespace
