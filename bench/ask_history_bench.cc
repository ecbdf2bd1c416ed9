// answer_question, the road of ai_assistant_ask, for a follow-up question whose history holds a
// previous question of 800 KB (pasted text), against the baseline of the same follow-up after a
// previous question of normal length. Both run on one index of 300 notes of about 2 KB, with the
// test hashing model and no local model, as this build answers: the sources are gathered (search,
// note reads, keyword checks of keyword-only hits, passages) and the answer is blocked. The previous
// question reaches the search question, so a huge one should cost about what a normal one costs.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "assistant/ask.h"
#include "assistant/local_model.h"
#include "base/clock.h"
#include "semantic/fake_models.h"
#include "semantic/semantic_handle.h"
#include "support/temp_dir.h"

namespace cairn::assistant {
namespace {

constexpr std::size_t kNotes = 300;
constexpr std::size_t kNoteBytes = 2'000;
constexpr std::size_t kHugeQuestionBytes = std::size_t{800} * 1024;
// "han" points back to the previous turn, so the previous question joins the search question.
constexpr std::string_view kFollowUp = "Hvad skrev han om budgettet?";

// 4,096 made-up words of syllables, drawn with the long-tailed frequencies of real text, so that a long
// text holds thousands of different search terms.
std::vector<std::string> make_vocabulary() {
  const char* const kSyllables[] = {"ka", "to", "mi", "sø", "læ", "ber", "ing", "en", "ra", "fo", "du",
                                    "vi", "sk", "ål", "ne", "tr", "pe",  "lu",  "gi", "ha", "mo", "et",
                                    "sa", "ny", "re", "da", "ko", "bi",  "el",  "is", "or", "um"};
  std::vector<std::string> words;
  for (std::size_t index = 0; words.size() < 4096; ++index) {
    std::string word;
    for (std::size_t rest = index + 32; rest > 0; rest /= 32) word += kSyllables[rest % 32];
    words.push_back(std::move(word));
  }
  return words;
}

class Prose {
 public:
  Prose() : vocabulary_(make_vocabulary()) {
    std::vector<double> weights;
    for (std::size_t rank = 1; rank <= vocabulary_.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
    words_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      if (!out.empty()) out += random_() % 15 == 0 ? ". " : " ";
      out += vocabulary_[words_(random_)];
    }
    return out;
  }

 private:
  std::vector<std::string> vocabulary_;
  std::discrete_distribution<std::size_t> words_;
  std::mt19937 random_{7};
};

// The notes are indexed through the worker as the application indexes them; the fixture lives for the
// whole program, the worker shut down before its folder goes.
struct Fixture {
  cairn::testing::TempDir folder;
  std::optional<semantic::SemanticHandle> handle;
  AskInput normal;
  AskInput huge;
};

Fixture* fixture(std::string& error) {
  static std::unique_ptr<Fixture> made;
  if (made != nullptr) return made.get();
  auto fresh = std::make_unique<Fixture>();
  auto started = semantic::start_semantic_worker(
      fresh->folder / "semantic-index.sqlite3", fresh->folder / "cache",
      semantic::WorkerOptions{.factory = std::make_shared<semantic::testing::FakeFactory>()});
  if (!started.has_value()) {
    error = started.error().message;
    return nullptr;
  }
  fresh->handle.emplace(std::move(started).value());
  Prose prose;
  for (std::size_t index = 0; index < kNotes; ++index) {
    const std::string id = "note-" + std::to_string(index);
    std::string content = index % 3 == 0 ? "Budgettet for næste år. " : "";
    content += prose.text(kNoteBytes);
    if (auto sent = semantic::send_index_request(*fresh->handle, id, "Note " + std::to_string(index), content, 1);
        !sent.has_value()) {
      error = sent.error().message;
      return nullptr;
    }
  }
  // Requests are served in order: once a search answers, every note before it is indexed.
  if (auto searched = semantic::hybrid_search(*fresh->handle, "budgettet", 1); !searched.has_value()) {
    error = searched.error().message;
    return nullptr;
  }
  const std::string answer = "Budgettet blev vedtaget på mødet i marts.";
  fresh->normal = AskInput{.question = std::string(kFollowUp),
                           .mode = "ask",
                           .history = {HistoryTurn{.question = prose.text(80), .answer = answer}}};
  fresh->huge = fresh->normal;
  fresh->huge.history.front().question = prose.text(kHugeQuestionBytes);
  made = std::move(fresh);
  return made.get();
}

void run_ask(benchmark::State& state, const AskInput Fixture::*input) {
  std::string error;
  Fixture* data = fixture(error);
  if (data == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  NoLocalModel model;
  for (auto _ : state) {
    auto answer = answer_question(data->*input, *data->handle, model, system_clock());
    if (!answer.has_value()) {
      state.SkipWithError(answer.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

void BM_AskWithHugePreviousQuestion(benchmark::State& state) { run_ask(state, &Fixture::huge); }
BENCHMARK(BM_AskWithHugePreviousQuestion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineAskWithNormalPreviousQuestion(benchmark::State& state) { run_ask(state, &Fixture::normal); }
BENCHMARK(BM_BaselineAskWithNormalPreviousQuestion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cairn::assistant
