// recompute_clusters on notes of about 2 KB with stored vectors, in three shapes: 10,000 notes of about 20
// topics; notes unlike each other (random vectors, so almost every note is a topic of its own and each
// note is compared with thousands of centroids) at 10,000, 20,000 and 40,000 notes; and 10,000 notes that
// are all alike (one topic that every note joins). In the same run, the floors: reading the notes' ids
// and vectors (what the grouping itself needs), and reading the same rows with their titles and contents
// (what naming the topics needs on top).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/fork_join_pool.h"
#include "base/sqlite.h"
#include "semantic/cluster_grouping.h"
#include "semantic/clusters.h"
#include "semantic/index_db.h"
#include "semantic/vector.h"

namespace {

using cairn::semantic::kEmbeddingDimension;
using cairn::semantic::Vector;

#ifdef NDEBUG
constexpr int kScale = 1;
#else
// The checked build (sanitisers, no optimisation) only has to show that the benchmark still runs.
constexpr int kScale = 20;
#endif
constexpr std::size_t kContentBytes = 2'000;
constexpr std::size_t kTopicCount = 20;

enum class Shape { kUnlike, kTopics, kAlike };

// Words as notes hold them: Danish and English, some of them stop words, a few addresses and numbers.
std::vector<std::string> make_vocabulary(std::mt19937& random) {
  std::vector<std::string> words = {"the",     "og",   "ikke",    "budget",  "plan",    "møde",    "have",
                                    "æbletræ", "kode", "https",   "www",     "2024",    "klient",  "rapport",
                                    "notes",   "være", "drivhus", "økonomi", "projekt", "deadline"};
  const std::string_view letters[] = {"a", "b", "d", "e", "f", "g", "i", "k", "l", "m", "n",
                                      "o", "p", "r", "s", "t", "u", "v", "æ", "ø", "å"};
  std::uniform_int_distribution<std::size_t> letter(0, std::size(letters) - 1);
  std::uniform_int_distribution<int> length(3, 10);
  while (words.size() < 3'000) {
    std::string word;
    for (int count = length(random); count > 0; --count) word += letters[letter(random)];
    words.push_back(std::move(word));
  }
  return words;
}

std::string make_content(std::mt19937& random, const std::vector<std::string>& words) {
  // Frequent words come first in the list, as in real text.
  std::geometric_distribution<std::size_t> pick(0.01);
  std::string content = "# Overskrift\n\n";
  while (content.size() < kContentBytes) {
    content += words[pick(random) % words.size()];
    content += random() % 12 == 0 ? ".\n" : " ";
  }
  return content;
}

Vector unit(Vector vector) {
  float squares = 0.0f;
  for (const float value : vector) squares += value * value;
  const float length = std::sqrt(squares);
  for (float& value : vector) value /= length;
  return vector;
}

// Topic centres of unit length. A note is its centre plus noise of the same length, so two notes of a
// topic have a similarity of about 0.5 and a note and its topic's centroid about 0.7, while random
// centres are nearly orthogonal.
std::vector<Vector> topic_centres(std::normal_distribution<float>& normal, std::mt19937& random) {
  std::vector<Vector> centres(kTopicCount);
  for (Vector& centre : centres) {
    centre.resize(kEmbeddingDimension);
    for (float& value : centre) value = normal(random);
    centre = unit(std::move(centre));
  }
  return centres;
}

Vector note_vector(Shape shape, const std::vector<Vector>& centres, std::normal_distribution<float>& normal,
                   std::mt19937& random) {
  const float topic_noise = 1.0f / std::sqrt(static_cast<float>(kEmbeddingDimension));
  Vector values(kEmbeddingDimension);
  const Vector& centre = centres[random() % kTopicCount];
  for (std::size_t at = 0; at < kEmbeddingDimension; ++at) {
    switch (shape) {
      case Shape::kUnlike:
        values[at] = normal(random);
        break;
      case Shape::kTopics:
        values[at] = centre[at] + topic_noise * normal(random);
        break;
      case Shape::kAlike:
        // The same direction with a little noise, so every note joins the first topic.
        values[at] = centres[0][at] + 0.005f * normal(random);
        break;
    }
  }
  return unit(std::move(values));
}

// An index file in a fresh temp folder, filled once and removed at exit.
class BenchIndex {
 public:
  BenchIndex(Shape shape, int note_count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cairn-clusters-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    connection_ = std::make_unique<cairn::sqlite::Connection>(
        cairn::semantic::open_semantic_db(folder_ / "semantic-index.sqlite3").value());
    fill(shape, note_count);
  }
  ~BenchIndex() {
    connection_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  cairn::sqlite::Connection& db() { return *connection_; }

 private:
  void fill(Shape shape, int note_count) {
    std::mt19937 random(42);
    const std::vector<std::string> words = make_vocabulary(random);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const std::vector<Vector> centres = topic_centres(normal, random);

    auto& db = *connection_;
    (void)db.execute("BEGIN");
    auto note = db.prepare("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, 1)").value();
    auto vector = db.prepare(
                        "INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) "
                        "VALUES (?1, 'hash', ?2, 1)")
                      .value();
    for (int index = 0; index < note_count; ++index) {
      const std::string id = "note-" + std::to_string(index);
      note.reset();
      (void)note.bind_all(id, words[static_cast<std::size_t>(index) % words.size()] + " note",
                          make_content(random, words));
      (void)note.run();

      vector.reset();
      (void)vector.bind(1, std::string_view(id));
      (void)vector.bind(2, cairn::semantic::vector_to_blob(note_vector(shape, centres, normal, random)));
      (void)vector.run();
    }
    (void)db.execute("COMMIT");
  }

  std::filesystem::path folder_;
  std::unique_ptr<cairn::sqlite::Connection> connection_;
};

// One index per shape and size, kept for the whole run.
BenchIndex& bench_index(const benchmark::State& state) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<BenchIndex>> indexes;
  auto& index = indexes[{state.range(0), state.range(1)}];
  if (index == nullptr) {
    index = std::make_unique<BenchIndex>(static_cast<Shape>(state.range(0)), static_cast<int>(state.range(1)) / kScale);
  }
  return *index;
}

void shapes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"shape", "notes"});
  bench->Args({static_cast<std::int64_t>(Shape::kTopics), 10'000});
  bench->Args({static_cast<std::int64_t>(Shape::kAlike), 10'000});
  for (const std::int64_t notes : {10'000, 20'000, 40'000})
    bench->Args({static_cast<std::int64_t>(Shape::kUnlike), notes});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_RecomputeClusters(benchmark::State& state) {
  auto& index = bench_index(state);
  std::size_t clusters = 0;
  for (auto _ : state) {
    auto result = cairn::semantic::recompute_clusters(index.db(), cairn::system_clock());
    if (!result.has_value()) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    clusters = result->size();
  }
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_RecomputeClusters)->Apply(shapes);

// The grouping alone, on vectors in memory, with 1 to 8 parts: what the helper threads add on this machine.
void BM_GroupBySimilarity(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  std::mt19937 random(42);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const std::vector<Vector> centres = topic_centres(normal, random);
  std::vector<Vector> vectors;
  for (std::int64_t note = 0; note < state.range(1) / kScale; ++note)
    vectors.push_back(note_vector(shape, centres, normal, random));
  cairn::ForkJoinPool parts(static_cast<std::size_t>(state.range(2)), "cairn-cluster");
  std::size_t clusters = 0;
  for (auto _ : state) clusters = cairn::semantic::group_by_similarity(vectors, parts).size();
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_GroupBySimilarity)
    ->ArgNames({"shape", "notes", "parts"})
    ->ArgsProduct({{static_cast<std::int64_t>(Shape::kTopics), static_cast<std::int64_t>(Shape::kUnlike)},
                   {10'000},
                   {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What grouping needs: every note's id and vector, in id order.
void BM_BaselineReadIdsAndVectors(benchmark::State& state) {
  auto& index = bench_index(state);
  for (auto _ : state) {
    auto query = index.db()
                     .prepare(
                         "SELECT n.id, e.vector FROM note_embeddings e JOIN notes n ON n.id = e.note_id "
                         "ORDER BY n.id ASC")
                     .value();
    std::size_t values = 0;
    while (query.step().value()) {
      values += query.column_text(0).size() + cairn::semantic::blob_to_vector(query.column_blob(1)).size();
    }
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_BaselineReadIdsAndVectors)->Apply(shapes);

// What naming the topics adds: the titles and contents too.
void BM_BaselineReadRows(benchmark::State& state) {
  auto& index = bench_index(state);
  for (auto _ : state) {
    auto query = index.db()
                     .prepare(
                         "SELECT n.id, n.title, n.content, e.vector\n"
                         "         FROM note_embeddings e JOIN notes n ON n.id = e.note_id\n"
                         "         ORDER BY n.id ASC")
                     .value();
    std::size_t bytes = 0;
    while (query.step().value()) {
      bytes += query.column_text(0).size() + query.column_text(1).size() + query.column_text(2).size() +
               query.column_blob(3).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BaselineReadRows)->Apply(shapes);

}  // namespace
