// Indexing notes of a few KB into a real index file with the hashing test model: notes per second and
// the final file size, at three sizes so that the growth with the number of notes shows. The baseline
// writes the same notes into a plain table, the floor of any index.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "semantic/fake_models.h"
#include "semantic/index_db.h"
#include "semantic/indexing.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

std::vector<std::string> make_notes(std::size_t count) {
  static const char* const kWords[] = {"note",     "møde",    "projekt", "idé",   "budget",  "kunde",
                                       "plan",     "sprint",  "data",    "model", "skole",   "rejse",
                                       "kaffe",    "bog",     "film",    "musik", "træning", "have",
                                       "opskrift", "familie", "arbejde", "mål",   "uge",     "rapport"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::vector<std::string> notes;
  for (std::size_t note = 0; note < count; ++note) {
    std::string text = "# Note " + std::to_string(note) + "\n\n";
    while (text.size() < 3000) {
      text += kWords[pick(random)];
      text += text.size() % 97 < 8 ? ".\n\n" : " ";
    }
    notes.push_back(std::move(text));
  }
  return notes;
}

void BM_IndexNotes(benchmark::State& state) {
  const auto notes = make_notes(static_cast<std::size_t>(state.range(0)));
  testing::FakeFactory factory;
  double file_bytes = 0;
  for (auto _ : state) {
    cairn::testing::TempDir folder;
    const auto path = folder / "semantic-index.sqlite3";
    auto connection = open_semantic_db(path).value();
    std::unique_ptr<EmbeddingModel> model = factory.create(folder.path(), kMaxInputTokens).value();
    const ModelProvider provider = [&] { return model.get(); };
    for (std::size_t index = 0; index < notes.size(); ++index) {
      const auto indexed = index_note(connection, provider, "n" + std::to_string(index), "Note", notes[index], 1);
      if (!indexed.has_value()) state.SkipWithError(indexed.error().message.c_str());
    }
    (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE);");
    file_bytes = static_cast<double>(std::filesystem::file_size(path));
  }
  state.counters["notes_per_second"] =
      benchmark::Counter(static_cast<double>(notes.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_bytes"] = file_bytes;
  state.SetComplexityN(state.range(0));
}
// The checked build only shows that the benchmark runs; its sizes are small.
#ifdef NDEBUG
constexpr int kNoteCounts[] = {2500, 5000, 10000};
#else
constexpr int kNoteCounts[] = {100, 200, 400};
#endif
BENCHMARK(BM_IndexNotes)
    ->Arg(kNoteCounts[0])
    ->Arg(kNoteCounts[1])
    ->Arg(kNoteCounts[2])
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity(benchmark::oN);

void BM_BaselinePlainTable(benchmark::State& state) {
  const auto notes = make_notes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    cairn::testing::TempDir folder;
    auto connection =
        sqlite::Connection::open((folder / "plain.sqlite3").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
            .value();
    (void)connection.execute(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
        "CREATE TABLE notes (id TEXT PRIMARY KEY, content TEXT NOT NULL)");
    for (std::size_t index = 0; index < notes.size(); ++index) {
      (void)connection.run("INSERT INTO notes (id, content) VALUES (?1, ?2)", "n" + std::to_string(index),
                           notes[index]);
    }
  }
  state.counters["notes_per_second"] =
      benchmark::Counter(static_cast<double>(notes.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BaselinePlainTable)->Arg(kNoteCounts[2])->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace cairn::semantic
