// recompute_clusters on 5,000 notes of about 5 KB with stored vectors, in two shapes: random vectors
// (almost every note its own topic, so each note is compared with thousands of centroids) and vectors
// that are all alike (one topic that every note joins). The baseline reads the same rows with the same
// query and does nothing else, the floor that any grouping pays.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "semantic/clusters.h"
#include "semantic/index_db.h"
#include "semantic/vector.h"

namespace {

using cairn::semantic::kEmbeddingDimension;
using cairn::semantic::Vector;

#ifdef NDEBUG
constexpr int kNoteCount = 5'000;
#else
// The checked build (sanitisers, no optimisation) only has to show that the benchmark still runs.
constexpr int kNoteCount = 500;
#endif
constexpr std::size_t kContentBytes = 5'000;

enum class Shape { kRandom, kAlike };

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

// An index file in a fresh temp folder, filled once and removed at exit.
class BenchIndex {
 public:
  explicit BenchIndex(Shape shape) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cairn-clusters-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    connection_ = std::make_unique<cairn::sqlite::Connection>(
        cairn::semantic::open_semantic_db(folder_ / "semantic-index.sqlite3").value());
    fill(shape);
  }
  ~BenchIndex() {
    connection_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  cairn::sqlite::Connection& db() { return *connection_; }

 private:
  void fill(Shape shape) {
    std::mt19937 random(42);
    const std::vector<std::string> words = make_vocabulary(random);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Vector base(kEmbeddingDimension);
    for (float& value : base) value = normal(random);

    auto& db = *connection_;
    (void)db.execute("BEGIN");
    auto note = db.prepare("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, 1)").value();
    auto vector = db.prepare(
                        "INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) "
                        "VALUES (?1, 'hash', ?2, 1)")
                      .value();
    for (int index = 0; index < kNoteCount; ++index) {
      const std::string id = "note-" + std::to_string(index);
      note.reset();
      (void)note.bind_all(id, words[static_cast<std::size_t>(index) % words.size()] + " note",
                          make_content(random, words));
      (void)note.run();

      Vector values(kEmbeddingDimension);
      for (std::size_t at = 0; at < kEmbeddingDimension; ++at) {
        // Alike: the same direction with a little noise, so every note joins the first topic.
        values[at] = shape == Shape::kAlike ? base[at] + 0.05f * normal(random) : normal(random);
      }
      vector.reset();
      (void)vector.bind(1, std::string_view(id));
      (void)vector.bind(2, cairn::semantic::vector_to_blob(unit(std::move(values))));
      (void)vector.run();
    }
    (void)db.execute("COMMIT");
  }

  std::filesystem::path folder_;
  std::unique_ptr<cairn::sqlite::Connection> connection_;
};

BenchIndex& bench_index(Shape shape) {
  static BenchIndex random_index(Shape::kRandom);
  static BenchIndex alike_index(Shape::kAlike);
  return shape == Shape::kRandom ? random_index : alike_index;
}

void BM_RecomputeClusters(benchmark::State& state) {
  auto& index = bench_index(static_cast<Shape>(state.range(0)));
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
BENCHMARK(BM_RecomputeClusters)->ArgName("alike")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineReadRows(benchmark::State& state) {
  auto& index = bench_index(static_cast<Shape>(state.range(0)));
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
BENCHMARK(BM_BaselineReadRows)->ArgName("alike")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
