// Indexing notes of a few KB into a real index file with the hashing test model, at three sizes so
// that the growth with the number of notes shows. Each round indexes the same notes twice, into fresh
// files: once with write_note_changes, a note a call, and once with the same work written plainly, the
// floor of this index: the same cleaning, chunking and model, the same note, full-text and vector rows
// with their content hash, one transaction a note through statements prepared once. The plain pipeline
// does only what a first indexing needs (no tombstone, stored hash or old full-text entry to look at),
// so write_note_changes pays for those checks against it. "ratio" is its median time over the plain
// pipeline's, "cpu_ratio" the same for the thread's processor time, which a machine shared with other
// work disturbs less than the wall clock; the two take turns going first.
//
// BM_IndexQueuedNotes does the same through the semantic worker itself: every note is queued while the
// worker waits for its model, as after a burst of edits or an import, so the worker writes them in
// batches; the time runs from the model's release to the reply of a search queued behind the notes.
// The worker runs on its own thread, so both sides' processor time is the whole process's there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "bench_timing.h"
#include "semantic/embed_text.h"
#include "semantic/fake_models.h"
#include "semantic/index_db.h"
#include "semantic/index_session.h"
#include "semantic/indexing.h"
#include "semantic/semantic_handle.h"
#include "semantic/vector.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

using cairn::bench::median;

using SteadyClock = std::chrono::steady_clock;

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

// The benchmark never quits while a model loads.
const std::atomic<bool> kNeverStopping{false};

constexpr std::string_view kTitle = "Note";

std::string note_id(std::size_t index) { return "n" + std::to_string(index); }

// Wall-clock and processor seconds of one pipeline's run.
struct Timing {
  double seconds = 0;
  double cpu_seconds = 0;
};

// Whose processor time a run counts: the calling thread's, or the process's when the work runs on
// another thread.
enum class CpuClock { kThread, kProcess };

double cpu_seconds(CpuClock clock) {
  timespec now{};
  clock_gettime(clock == CpuClock::kThread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class Stopwatch {
 public:
  explicit Stopwatch(CpuClock clock = CpuClock::kThread) : clock_(clock) {}

  Timing elapsed() const {
    return Timing{std::chrono::duration<double>(SteadyClock::now() - start_).count(), cpu_seconds(clock_) - cpu_start_};
  }

 private:
  CpuClock clock_;
  SteadyClock::time_point start_ = SteadyClock::now();
  double cpu_start_ = cpu_seconds(clock_);
};

// One note's copy written alone, as the worker writes a batch of one.
Result<void> index_one_note(IndexSession& index, const ModelProvider& model, const std::string& id,
                            const std::string& content) {
  const NoteChange change{id, std::nullopt, NoteCopy{std::string(kTitle), content, 1}, 1};
  auto outcomes = write_note_changes(index, model, std::span(&change, 1));
  if (!outcomes.has_value()) return outcomes.error();
  if (outcomes->front().fault) return Error{"the model threw"};
  return outcomes->front().result;
}

// The indexing under test.
Result<Timing> index_with_write_note_changes(const std::vector<std::string>& notes, const std::filesystem::path& path,
                                             EmbeddingFactory& factory, double& file_bytes) {
  auto opened = open_semantic_db(path);
  if (!opened.has_value()) return opened.error();
  IndexSession index(std::move(opened).value());
  auto model = factory.create(path.parent_path(), kMaxInputTokens, kNeverStopping);
  if (!model.has_value()) return model.error();
  const ModelProvider provider = [&] { return model->get(); };
  const Stopwatch stopwatch;
  for (std::size_t note = 0; note < notes.size(); ++note) {
    if (auto indexed = index_one_note(index, provider, note_id(note), notes[note]); !indexed.has_value()) {
      return indexed.error();
    }
  }
  const Timing timing = stopwatch.elapsed();
  (void)index.connection().execute("PRAGMA wal_checkpoint(TRUNCATE);");
  file_bytes = static_cast<double>(std::filesystem::file_size(path));
  return timing;
}

// The worker under test, its queue filled while it waits for the model.
Result<Timing> index_through_worker(const std::vector<std::string>& notes, const std::filesystem::path& path) {
  auto factory = std::make_shared<testing::FakeFactory>();
  factory->hold_loads();
  auto started = start_semantic_worker(path, path.parent_path() / "cache", WorkerOptions{.factory = factory});
  if (!started.has_value()) return started.error();
  const SemanticHandle& handle = *started;
  if (auto sent = send_index_request(handle, "first", kTitle, "først", 1); !sent.has_value()) return sent.error();
  factory->wait_until_loading();
  for (std::size_t note = 0; note < notes.size(); ++note) {
    if (auto sent = send_index_request(handle, note_id(note), kTitle, notes[note], 1); !sent.has_value()) {
      return sent.error();
    }
  }
  const Stopwatch stopwatch(CpuClock::kProcess);
  factory->release_load();
  // Served in order: its reply comes once every note before it is written.
  if (auto searched = hybrid_search(handle, "ingen", 1); !searched.has_value()) return searched.error();
  const Timing timing = stopwatch.elapsed();
  (void)handle.shut_down(QueuedChanges::kWrite, std::nullopt);
  auto stored = open_semantic_db(path);
  if (!stored.has_value()) return stored.error();
  auto vectors = stored->prepare("SELECT COUNT(*) FROM note_embeddings");
  if (!vectors.has_value()) return vectors.error();
  auto row = vectors->step();
  if (!row.has_value() || !*row || vectors->column_int64(0) != static_cast<std::int64_t>(notes.size()) + 1) {
    return Error{"the worker did not store every note"};
  }
  return timing;
}

// The plain pipeline on a file opened as the index is (schema, pragmas).
Result<Timing> index_plainly(const std::vector<std::string>& notes, const std::filesystem::path& path,
                             EmbeddingFactory& factory, CpuClock cpu_clock) {
  auto opened = open_semantic_db(path);
  if (!opened.has_value()) return opened.error();
  sqlite::Connection& db = *opened;
  auto model = factory.create(path.parent_path(), kMaxInputTokens, kNeverStopping);
  if (!model.has_value()) return model.error();
  auto note_row = db.prepare("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, 1)");
  auto fts_row = db.prepare("INSERT INTO notes_fts (rowid, title, content) VALUES (?1, ?2, ?3)");
  auto vector_row =
      db.prepare("INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES (?1, ?2, ?3, 1)");
  if (!note_row.has_value()) return note_row.error();
  if (!fts_row.has_value()) return fts_row.error();
  if (!vector_row.has_value()) return vector_row.error();

  const Stopwatch stopwatch(cpu_clock);
  for (std::size_t note = 0; note < notes.size(); ++note) {
    const std::string id = note_id(note);
    const std::string& content = notes[note];
    auto embedded = (*model)->embed(chunk_embedding_text(prepare_embedding_text(kTitle, content)), 8);
    if (!embedded.has_value()) return embedded.error();
    std::vector<Vector> units;
    for (const Vector& vector : *embedded) {
      auto unit = normalize_vector(vector);
      if (!unit.has_value()) return unit.error();
      units.push_back(std::move(unit).value());
    }
    const auto combined = combine_chunk_vectors(units);
    if (!combined.has_value()) return Error{"no vector for " + id};
    const std::string hash = content_hash(kTitle, content);

    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction.has_value()) return transaction.error();
    for (auto* statement : {&*note_row, &*fts_row, &*vector_row}) statement->reset();
    if (auto done = note_row->bind_all(std::string_view(id), kTitle, std::string_view(content)); !done.has_value()) {
      return done.error();
    }
    if (auto done = note_row->run(); !done.has_value()) return done.error();
    const std::int64_t rowid = sqlite3_last_insert_rowid(db.get());
    if (auto done = fts_row->bind_all(rowid, kTitle, std::string_view(content)); !done.has_value()) return done.error();
    if (auto done = fts_row->run(); !done.has_value()) return done.error();
    if (auto done = vector_row->bind_all(std::string_view(id), std::string_view(hash)); !done.has_value()) {
      return done.error();
    }
    if (auto done = vector_row->bind(3, vector_to_blob(*combined)); !done.has_value()) return done.error();
    if (auto done = vector_row->run(); !done.has_value()) return done.error();
    if (auto done = transaction->commit(); !done.has_value()) return done.error();
  }
  return stopwatch.elapsed();
}

using MeasuredRun = std::function<Result<Timing>(const std::filesystem::path&)>;

// Each round runs the measured indexing and the plain pipeline into fresh files, taking turns going
// first. The iteration time is the measured one's.
void compare_with_plain(benchmark::State& state, const std::vector<std::string>& notes, const MeasuredRun& measured,
                        CpuClock cpu_clock) {
  testing::FakeFactory factory;
  std::vector<double> measured_s, plain_s, measured_cpu_s, plain_cpu_s;
  std::size_t round = 0;
  for (auto _ : state) {
    cairn::testing::TempDir folder;
    std::filesystem::create_directories(folder / "measured");
    std::filesystem::create_directories(folder / "plain");
    auto run_measured = [&]() -> Result<void> {
      auto timing = measured(folder / "measured" / "semantic-index.sqlite3");
      if (!timing.has_value()) return timing.error();
      measured_s.push_back(timing->seconds);
      measured_cpu_s.push_back(timing->cpu_seconds);
      return {};
    };
    auto run_plain = [&]() -> Result<void> {
      auto timing = index_plainly(notes, folder / "plain" / "semantic-index.sqlite3", factory, cpu_clock);
      if (!timing.has_value()) return timing.error();
      plain_s.push_back(timing->seconds);
      plain_cpu_s.push_back(timing->cpu_seconds);
      return {};
    };
    Result<void> first = round % 2 == 0 ? run_measured() : run_plain();
    Result<void> second = !first.has_value() ? first : round % 2 == 0 ? run_plain() : run_measured();
    if (!second.has_value()) {
      state.SkipWithError(second.error().message.c_str());
      return;
    }
    state.SetIterationTime(measured_s.back());
    ++round;
  }
  const double count = static_cast<double>(notes.size());
  state.counters["notes_per_second"] = count / median(measured_s);
  state.counters["plain_notes_per_second"] = count / median(plain_s);
  state.counters["ratio"] = median(measured_s) / median(plain_s);
  state.counters["cpu_ratio"] = median(measured_cpu_s) / median(plain_cpu_s);
}

// Argument: notes.
void BM_IndexNotes(benchmark::State& state) {
  const auto notes = make_notes(static_cast<std::size_t>(state.range(0)));
  testing::FakeFactory factory;
  double file_bytes = 0;
  compare_with_plain(
      state, notes,
      [&](const std::filesystem::path& path) {
        return index_with_write_note_changes(notes, path, factory, file_bytes);
      },
      CpuClock::kThread);
  state.counters["file_bytes"] = file_bytes;
}

// Argument: notes.
void BM_IndexQueuedNotes(benchmark::State& state) {
  const auto notes = make_notes(static_cast<std::size_t>(state.range(0)));
  compare_with_plain(
      state, notes, [&](const std::filesystem::path& path) { return index_through_worker(notes, path); },
      CpuClock::kProcess);
}

// The checked build only shows that the benchmark runs; its sizes are small.
#ifdef NDEBUG
constexpr int kNoteCounts[] = {2500, 5000, 10000};
constexpr benchmark::IterationCount kRounds = 3;
#else
constexpr int kNoteCounts[] = {100, 200, 400};
constexpr benchmark::IterationCount kRounds = 1;
#endif
void at_note_counts(benchmark::internal::Benchmark* family) {
  for (const int notes : kNoteCounts) family->Arg(notes);
  family->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
}
BENCHMARK(BM_IndexNotes)->Apply(at_note_counts);
BENCHMARK(BM_IndexQueuedNotes)->Apply(at_note_counts);

}  // namespace
}  // namespace cairn::semantic
