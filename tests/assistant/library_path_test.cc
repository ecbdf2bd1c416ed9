/*
 * Checks which sources each kind of library question uses, and what is returned when one of them
 * fails. The latest notes come from the catalog alone, statistics add the topic task, and an
 * overview adds the local model on top, with the topics answer as its fallback. A scripted model
 * and a counting topic task record their calls, so the tests also show what was left unused. The
 * closing tests call answer_overview directly to follow the number check and its single retry.
 */
#include "assistant/library_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "assistant/library_fixture.h"
#include "assistant/prompts.h"
#include "assistant/retry_prompts.h"
#include "assistant/scripted_local_model.h"
#include "assistant/system_prompts.h"

namespace cairn::assistant {
namespace {

using testing::sample_catalog;
using testing::sample_loose_notes;
using testing::sample_topics;
using testing::ScriptedLocalModel;
using testing::ScriptedModelOptions;

// Contains no digits, so numbers in a model's reply have to be backed by the overview text itself.
constexpr std::string_view kOverviewQuestion = "Giv mig et overblik over mine noter";

// The overview text of the sample library, written out by hand.
constexpr std::string_view kSampleOverviewText =
    "Brugeren har 5 noter (ikke medregnet 1 i papirkurven).\n"
    "Typer: 2 tekstnoter, 1 tegning, 1 formelkort og 1 tekstnote.\n"
    "Mapper: flest i «Arbejde» (3), derefter «Inbox» (1) og «Privat» (1).\n"
    "Mest brugte tags: #arbejde (2), #økonomi (2) og #matematik (1).\n"
    "1 note er krypteret (indholdet er ikke læst).\n"
    "Emner — noter, der handler om det samme, er grupperet. Hver linje viser antallet og noternes titler:\n"
    "- 4 noter: «Budget», «Møde» m.fl.\n"
    "- 2 noter: noter uden titel (stikord: opskrift, kage, mel)\n"
    "- 3 noter: «Rejse», «Pakkeliste», «Hotel»\n"
    "Noter uden fælles emne med andre:\n"
    "- «Indkøb»\n"
    "- «Ærøskøbing færge: tjek køreplan før afgang på lørdag, og så »\n"
    "- «uden titel»\n"
    "- «uden titel»\n"
    "Senest ændret: «Budget 2025» (5.3.2025), «Formler» (1.1.1970).";

// What an overview falls back to when no model text comes back. The 4 loose notes are those of
// sample_loose_notes, handed over by the topic task.
constexpr std::string_view kSampleTopicsAnswer =
    "Du har 5 noter. De handler især om:\n"
    "- 4 noter («Budget», «Møde» m.fl.)\n"
    "- 2 noter (noter uden titel (stikord: opskrift, kage, mel))\n"
    "- 3 noter («Rejse», «Pakkeliste», «Hotel»)\n"
    "Dertil 4 noter uden fælles emne.";

// The whole answer as the page receives it, every key in order.
ordered_json library_answer_json(std::string_view text, const std::vector<std::string>& problems, bool retried,
                                 bool ai) {
  // The text, the problems and two flags vary; the rest is the same for the library answers here.
  // `sources` is written as array() because empty braces would become null in this JSON library.
  return ordered_json{{"tier", "local"},
                      {"why", "local-is-enough"},
                      {"denied", nullptr},
                      {"answer", text},
                      {"sources", ordered_json::array()},
                      {"problems", problems},
                      {"cites", false},
                      {"retried", retried},
                      {"basis", "library"},
                      {"general", nullptr},
                      {"ai", ai}};
}

// Counts its calls and hands out the sample topics, or fails with `error` when one is set.
struct TopicTask {
  std::optional<std::string> error = {};
  int calls = 0;

  // The returned function holds a pointer to this object, so the TopicTask has to outlive it; the
  // tests keep it as a local next to the model.
  TopicDataTask task() {
    return [this]() -> Result<TopicData> {
      // Counted before the error is returned, so a failing call is counted as well.
      ++calls;
      if (error.has_value()) return Error{*error};
      return TopicData{sample_topics(), sample_loose_notes()};
    };
  }
};

// Turns a failure into an object with one "error" key, so a comparison with an expected answer
// fails and prints the message instead of reading a value that is not there.
ordered_json answer_json(const Result<AssistantAnswer>& answer) {
  if (!answer.has_value()) return ordered_json{{"error", answer.error().message}};
  return serialize_assistant_answer(*answer);
}

TEST(LibraryQuestion, ServesOnlyTheThreeLibraryKinds) {
  EXPECT_EQ(library_question(QuestionKind::kOverview), LibraryQuestion::kOverview);
  EXPECT_EQ(library_question(QuestionKind::kStatistics), LibraryQuestion::kStatistics);
  EXPECT_EQ(library_question(QuestionKind::kLatest), LibraryQuestion::kLatest);
  EXPECT_EQ(library_question(QuestionKind::kSpecific), std::nullopt);
  EXPECT_EQ(library_question(QuestionKind::kGeneral), std::nullopt);
  EXPECT_EQ(library_question(QuestionKind::kUnclassified), std::nullopt);
}

// The catalog is checked first: no topics are fetched and the model is not asked, even for the
// kinds that would otherwise go on to use them.
TEST(AnswerLibraryQuestion, FailsWithoutACatalogBeforeAnythingRuns) {
  for (const LibraryQuestion kind :
       {LibraryQuestion::kLatest, LibraryQuestion::kStatistics, LibraryQuestion::kOverview}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScriptedLocalModel model({});
    TopicTask topics;
    const auto answer =
        answer_library_question(kind, std::nullopt, "Hvad har jeg skrevet for nylig?", model, topics.task());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Oversigten over dine noter mangler.");
    EXPECT_EQ(topics.calls, 0);
    EXPECT_TRUE(model.calls().empty());
  }
}

// The time zone offset comes with the catalog, so the dates are local: 5.3.2025 for 23:30 UTC on 4
// March. The zero count at the end pins that the topic task stays unused.
TEST(AnswerLibraryQuestion, AnswersLatestFromTheCatalogAlone) {
  ScriptedLocalModel model({});
  TopicTask topics;
  const auto answer = answer_library_question(LibraryQuestion::kLatest, sample_catalog(),
                                              "Hvad har jeg skrevet for nylig?", model, topics.task());
  EXPECT_EQ(answer_json(answer), library_answer_json("Dine senest ændrede noter:\n"
                                                     "- «Budget 2025» — Arbejde, 5.3.2025\n"
                                                     "- «Uden titel» — Privat, 5.3.2025\n"
                                                     "- «Krypteret note» — Arbejde, 15.1.2025\n"
                                                     "- «Uden titel» — Inbox, 1.1.2025\n"
                                                     "- «Formler» — Arbejde, 1.1.1970",
                                                     {}, false, false));
  EXPECT_EQ(topics.calls, 0);
}

// The notes are added oldest first, so the list must be sorted before it is cut; "N1", dated
// 2.1.1970, falls out. They have no folder and are shown under Inbox.
TEST(AnswerLibraryQuestion, ListsAtMostEightLatestNotes) {
  CatalogInput catalog;
  for (int i = 1; i <= 9; ++i) {
    catalog.notes.push_back(
        {.id = "n" + std::to_string(i), .title = "N" + std::to_string(i), .updated_at_ms = i * 86400000LL});
  }
  ScriptedLocalModel model({});
  TopicTask topics;
  const auto answer =
      answer_library_question(LibraryQuestion::kLatest, catalog, "Seneste noter?", model, topics.task());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->answer,
            "Dine senest ændrede noter:\n"
            "- «N9» — Inbox, 10.1.1970\n- «N8» — Inbox, 9.1.1970\n- «N7» — Inbox, 8.1.1970\n"
            "- «N6» — Inbox, 7.1.1970\n- «N5» — Inbox, 6.1.1970\n- «N4» — Inbox, 5.1.1970\n"
            "- «N3» — Inbox, 4.1.1970\n- «N2» — Inbox, 3.1.1970");
}

// The topics are fetched once although the question asks for folders and the answer does not
// mention them.
TEST(AnswerLibraryQuestion, AnswersStatisticsWithTheTopics) {
  ScriptedLocalModel model({});
  TopicTask topics;
  const auto answer = answer_library_question(LibraryQuestion::kStatistics, sample_catalog(),
                                              "Hvilke mapper har jeg flest noter i?", model, topics.task());
  EXPECT_EQ(answer_json(answer),
            library_answer_json("Du har 5 noter i alt (og 1 note i papirkurven).\n"
                                "Mapper: flest i «Arbejde» (3), derefter «Inbox» (1) og «Privat» (1).",
                                {}, false, false));
  EXPECT_EQ(topics.calls, 1);
}

// A failed topic task ends the answer: the counts from the catalog are not returned alone, and for
// an overview the model is not asked.
TEST(AnswerLibraryQuestion, PassesTheTopicTasksErrorUp) {
  for (const LibraryQuestion kind : {LibraryQuestion::kStatistics, LibraryQuestion::kOverview}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScriptedLocalModel model({});
    TopicTask topics{.error = "Semantic discovery kunne ikke fuldføres."};
    const auto answer = answer_library_question(kind, sample_catalog(), "Hvor mange noter?", model, topics.task());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Semantic discovery kunne ikke fuldføres.");
    EXPECT_TRUE(model.calls().empty());
  }
}

// Falling back is not an error: the result is the topics answer with no problems listed and `ai`
// false. A model that is not ready is not called, while a prompt too large for its context costs
// one failed call and no retry.
TEST(AnswerLibraryQuestion, AnswersAnOverviewWithTheTopicsWhenNoModelCanWrite) {
  struct Case {
    std::string_view name;
    ScriptedModelOptions options;
    std::size_t calls;
  };
  const Case cases[] = {
      {"model not ready", {.ready = false}, 0},
      // The overview prompt alone does not fit, so the first call fails.
      {"conversation too large for the context", {.ready = true, .context_tokens = 500}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocalModel model({}, c.options);
    TopicTask topics;
    const auto answer =
        answer_library_question(LibraryQuestion::kOverview, sample_catalog(), kOverviewQuestion, model, topics.task());
    EXPECT_EQ(answer_json(answer), library_answer_json(kSampleTopicsAnswer, {}, false, false));
    EXPECT_EQ(model.calls().size(), c.calls);
  }
  NoLocalModel none;
  TopicTask topics;
  EXPECT_EQ(answer_json(answer_library_question(LibraryQuestion::kOverview, sample_catalog(), kOverviewQuestion, none,
                                                topics.task())),
            library_answer_json(kSampleTopicsAnswer, {}, false, false));
}

// The bold marks in the model's reply are removed from the answer, and `ai` is true because the
// text is the model's.
TEST(AnswerLibraryQuestion, LetsAReadyModelWriteTheOverviewFromTheOverviewText) {
  ScriptedLocalModel model({std::string("**Dine noter** handler mest om budget og møder.")});
  TopicTask topics;
  const auto answer =
      answer_library_question(LibraryQuestion::kOverview, sample_catalog(), kOverviewQuestion, model, topics.task());

  EXPECT_EQ(answer_json(answer), library_answer_json("Dine noter handler mest om budget og møder.", {}, false, true));
  ASSERT_EQ(model.calls().size(), 1u);
  // Compares the whole request, so the limits and the message order are pinned. The prompts come
  // from the shared prompt functions, so their wording is not checked here, but the overview text
  // inside is the hand-written one.
  EXPECT_EQ(model.calls()[0],
            (LocalGenerateRequest{
                .messages = {{LocalRole::kSystem, std::string(overview_system_prompt())},
                             {LocalRole::kUser, format_overview_block(kSampleOverviewText, kOverviewQuestion)}},
                .max_tokens = 700,
                .temperature = 0.2f,
            }));
}

// 12 is not found in the overview text, so the first reply has a problem, while 5 is there. One
// retry follows, and its reply is taken even with new problems, whose list replaces the old one.
// If the retry fails, the first reply stands with its own problems, and `retried` is false
// although two calls were made.
TEST(AnswerOverview, RetriesOnceWhenTheCheckFindsProblems) {
  const std::string first = "Du har 12 noter.";
  const std::vector<std::string> first_problems = {"Tallet 12 står ikke i dine noter."};
  struct Case {
    std::string_view name;
    Result<std::string> second;
    ordered_json expected;
  };
  const Case cases[] = {
      {"the retry is clean", std::string("Du har 5 noter."), library_answer_json("Du har 5 noter.", {}, true, true)},
      {"the retry still has problems", std::string("Du har 13 noter."),
       library_answer_json("Du har 13 noter.", {"Tallet 13 står ikke i dine noter."}, true, true)},
      {"the retry fails: the first reply stands", Error{"modellen svarede ikke"},
       library_answer_json(first, first_problems, false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocalModel model({first, c.second});
    // "reserve" is the fallback text; it appears in no expected answer, because a first reply
    // exists in all three rows.
    const AssistantAnswer answer = answer_overview(model, kSampleOverviewText, kOverviewQuestion, "reserve");

    EXPECT_EQ(serialize_assistant_answer(answer), c.expected);
    ASSERT_EQ(model.calls().size(), 2u);
    // The retry repeats the conversation, adds the first reply as the assistant's turn and then
    // names the problems. The temperature drops from 0.2 to 0.0.
    const LocalGenerateRequest expected_retry{
        .messages = {{LocalRole::kSystem, std::string(overview_system_prompt())},
                     {LocalRole::kUser, format_overview_block(kSampleOverviewText, kOverviewQuestion)},
                     {LocalRole::kAssistant, first},
                     {LocalRole::kUser, build_overview_retry_prompt(first_problems)}},
        .max_tokens = 700,
        .temperature = 0.0f,
    };
    EXPECT_EQ(model.calls()[1], expected_retry);
  }
}

// 2024 occurs in the question but not in the overview text, so it is the number that proves the
// point; 3 occurs in both. A single reply is scripted, and the answer must come without a retry.
TEST(AnswerOverview, CountsTheQuestionsNumbersAsBacked) {
  ScriptedLocalModel model({std::string("Her er 3 emner fra 2024.")});
  const AssistantAnswer answer =
      answer_overview(model, kSampleOverviewText, "Hvilke 3 emner skrev jeg om i 2024?", "reserve");
  EXPECT_EQ(serialize_assistant_answer(answer), library_answer_json("Her er 3 emner fra 2024.", {}, false, true));
}

}  // namespace
}  // namespace cairn::assistant
