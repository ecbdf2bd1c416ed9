// A keyword search for a word that one note of 400 KB repeats 100,000 times ("ord ord ord ..."),
// against the same search on a note of the same size and the same number of tokens that holds the word
// once, in its middle. Each note has an index of its own, and run_hybrid_search (limit 15, keywords
// only) runs on both in every round, the two taking turns going first. The snippet of the first note
// weighs 100,000 hits where the second weighs one; "ratio" is the repeated note's median time over the
// single hit's, which is to stay under 3, and the iteration time is the repeated note's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "bench_timing.h"
#include "semantic/index_db.h"
#include "semantic/index_session.h"
#include "semantic/search.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

using cairn::bench::elapsed_ms;
using cairn::bench::median;

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kRepeats = 100'000;
constexpr std::uint64_t kLimit = 15;
constexpr std::string_view kWord = "ord";
constexpr std::string_view kFiller = "fyl";

// The note's kRepeats tokens of three letters and a space each, the word at `word_every` of them.
std::string note_text(std::size_t word_every) {
  std::string text;
  text.reserve(kRepeats * 4);
  for (std::size_t token = 0; token < kRepeats; ++token) {
    text.append(token % word_every == word_every / 2 ? kWord : kFiller);
    text.push_back(' ');
  }
  return text;
}

struct NoteIndex {
  cairn::testing::TempDir folder;
  std::optional<IndexSession> index;
};

// An index holding one note, written as the indexing code leaves it: note row and full-text row under
// the note's rowid.
Result<void> fill(NoteIndex& note, const std::string& content) {
  auto opened = open_semantic_db(note.folder / "semantic-index.sqlite3");
  if (!opened.has_value()) return opened.error();
  note.index.emplace(std::move(opened).value());
  sqlite::Connection& db = note.index->connection();
  if (auto done = db.run("INSERT INTO notes (rowid, id, title, content, updated_at) VALUES (1, 'note', 'Note', ?1, 1)",
                         std::string_view(content));
      !done.has_value()) {
    return done;
  }
  return db.run("INSERT INTO notes_fts (rowid, title, content) VALUES (1, 'Note', ?1)", std::string_view(content));
}

const ModelProvider kNoModel = [] { return static_cast<EmbeddingModel*>(nullptr); };

void BM_KeywordSearchOfARepeatedWord(benchmark::State& state) {
  NoteIndex repeated;
  NoteIndex once;
  const std::string repeated_text = note_text(1);
  const std::string once_text = note_text(kRepeats);
  for (auto [note, text] : {std::pair{&repeated, &repeated_text}, std::pair{&once, &once_text}}) {
    if (auto filled = fill(*note, *text); !filled.has_value()) {
      state.SkipWithError(with_cause("the index could not be filled", filled.error()).message.c_str());
      return;
    }
  }

  std::vector<double> repeated_ms;
  std::vector<double> once_ms;
  std::string error;
  std::size_t snippet_bytes = 0;
  auto search = [&](NoteIndex& note, std::vector<double>& times_ms) {
    const auto start = SteadyClock::now();
    auto found = run_hybrid_search(*note.index, kNoModel, kWord, kLimit);
    times_ms.push_back(elapsed_ms(start, SteadyClock::now()));
    if (!found.has_value()) {
      error = with_cause("the search failed", found.error()).message;
      return false;
    }
    if (found->size() != 1) {
      error = "the search did not find the note";
      return false;
    }
    snippet_bytes = found->front().snippet.size();
    return true;
  };
  std::size_t round = 0;
  for (auto _ : state) {
    const bool done = round % 2 == 0 ? search(repeated, repeated_ms) && search(once, once_ms)
                                     : search(once, once_ms) && search(repeated, repeated_ms);
    if (!done) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(repeated_ms.back() / 1000.0);
    ++round;
  }
  state.counters["repeated_ms"] = median(repeated_ms);
  state.counters["once_ms"] = median(once_ms);
  state.counters["ratio"] = median(once_ms) > 0 ? median(repeated_ms) / median(once_ms) : 0;
  state.counters["note_kb"] = static_cast<double>(repeated_text.size()) / 1000.0;
  state.counters["snippet_bytes"] = static_cast<double>(snippet_bytes);
}

BENCHMARK(BM_KeywordSearchOfARepeatedWord)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(cairn::bench::rounds_when_optimised<15>);

}  // namespace
}  // namespace cairn::semantic
