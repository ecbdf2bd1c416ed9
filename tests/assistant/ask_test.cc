/*
 * Runs whole questions through answer_question with a semantic worker on a temporary folder, a
 * fake model factory, a scripted local model and a clock fixed just before New Year. The fixture
 * owns the worker handle, folder and clock, while a test brings its own model, whose recorded
 * calls show what was asked of it, if anything. Making that model unavailable exposes the path
 * taken: a question that needs it comes back as "blocked", one that can be settled without it
 * still gets its answer. The date line is tested directly, without the fixture.
 */
#include "assistant/ask.h"

#include <gtest/gtest.h>

#include "scripted_local_model.h"
#include "semantic/fake_models.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace cairn::assistant {
namespace {

using testing::ScriptedLocalModel;

// Half an hour before midnight, so an offset of one hour is enough to change day, month and year
// at once.
constexpr std::int64_t kLastEveningOf2025 = 1767223800000;  // 2025-12-31 23:30 UTC

// The offset is in minutes and is subtracted from UTC, so places east of it are negative: 23:30
// UTC with -60 is 00:30 on 1 January, and 00:00 UTC with 120 is 22:00 on 31 December. A negative
// clock value is raised to 0; otherwise -5 would fall on the last day of 1969.
TEST(DateLine, NamesTheLocalDayInDanish) {
  const struct {
    const char* name;
    std::int64_t now_ms;
    std::optional<std::int32_t> tz_offset;
    const char* line;
  } cases[] = {
      {"an hour east of UTC is already next year", kLastEveningOf2025, -60, "I dag er det den 1. januar 2026."},
      {"without a catalog the day is UTC's", kLastEveningOf2025, std::nullopt, "I dag er det den 31. december 2025."},
      {"west of UTC", 1767225600000 /* 2026-01-01 00:00 UTC */, 120, "I dag er det den 31. december 2025."},
      {"the epoch", 0, std::nullopt, "I dag er det den 1. januar 1970."},
      {"a clock before 1970 counts as 0", -5, std::nullopt, "I dag er det den 1. januar 1970."},
      {"leap day", 1709164800000 /* 2024-02-29 00:00 UTC */, 0, "I dag er det den 29. februar 2024."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(date_line(c.now_ms, c.tz_offset), c.line);
  }
}

class AskTest : public ::testing::Test {
 protected:
  AskTest() {
    auto started = semantic::start_semantic_worker(
        folder_ / "semantic-index.sqlite3", folder_ / "cache",
        semantic::WorkerOptions{.factory = std::make_shared<semantic::testing::FakeFactory>()});
    handle_.emplace(std::move(started).value());
  }

  Result<AssistantAnswer> ask(AskInput input, LocalModel& model) {
    return answer_question(input, *handle_, model, clock_);
  }

  // Members are destroyed in reverse order, so the worker handle goes before the folder holding
  // the index and cache paths it was given. The constructor body also needs the folder to exist
  // already.
  cairn::testing::TempDir folder_;
  cairn::testing::FakeClock clock_{kLastEveningOf2025};
  // Optional because the handle first exists once the constructor body has started the worker.
  std::optional<semantic::SemanticHandle> handle_;
};

// Modes are compared with their case, a no-break space counts as blank, and an empty note id is
// treated like a missing one.
TEST_F(AskTest, RequestsThatCannotBeAnsweredSaySo) {
  ScriptedLocalModel model({});
  const struct {
    const char* name;
    AskInput input;
    const char* error;
  } cases[] = {
      {"mode in another case", AskInput{.question = "Hvad?", .mode = "Ask"}, "Ukendt opgave."},
      {"unknown mode", AskInput{.question = "Hvad?", .mode = "explain"}, "Ukendt opgave."},
      {"blank question", AskInput{.question = " \t\u00a0", .mode = "ask"}, "Skriv et spørgsmål først."},
      {"summary without a note", AskInput{.question = "", .mode = "summarize"}, "Åbn en note for at opsummere den."},
      {"summary with an empty note id", AskInput{.question = "", .note_id = "", .mode = "summarize"},
       "Åbn en note for at opsummere den."},
      {"library question without a catalog", AskInput{.question = "Hvad er mine seneste noter?", .mode = "ask"},
       "Oversigten over dine noter mangler."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask(c.input, model);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.error);
  }
  // The requests are turned down before any prompt is sent, although this model is not marked as
  // unavailable.
  EXPECT_TRUE(model.calls().empty());
}

// No catalog is given, so the day in the prompt is UTC's, 31 December. The size check comes before
// front(), which must not be called on an empty list.
TEST_F(AskTest, AGeneralTaskGoesToTheGeneralPathWithTheDateLine) {
  ScriptedLocalModel model({Result<std::string>(std::string("Her er et digt om havet."))});
  const auto answer = ask(AskInput{.question = "  skriv et digt om havet  ", .mode = "ask"}, model);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->basis, "general");
  EXPECT_EQ(answer->answer, "Her er et digt om havet.");
  ASSERT_EQ(model.calls().size(), 1u);
  const std::string& user = model.calls().front().messages.back().content;
  EXPECT_NE(user.find("I dag er det den 31. december 2025.\n"), std::string::npos) << user;
  EXPECT_NE(user.find("skriv et digt om havet"), std::string::npos) << user;
}

// Being blocked is a successful result without answer text, not an error, so callers have to look
// at the tier and not just at has_value().
TEST_F(AskTest, WithoutALocalModelAGeneralTaskIsBlocked) {
  ScriptedLocalModel model({}, {.ready = false});
  const auto answer = ask(AskInput{.question = "skriv et digt om havet", .mode = "ask"}, model);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->tier, "blocked");
  EXPECT_EQ(answer->why, "local-unavailable");
  EXPECT_EQ(answer->denied, "local-only-task");
  EXPECT_EQ(answer->basis, "notes");
  EXPECT_FALSE(answer->answer.has_value());
  EXPECT_TRUE(answer->ai);
}

// Same question and same unavailable model as in the blocked case, yet there is an answer: nothing
// is indexed, and the fixed not-found sentence needs no model.
TEST_F(AskTest, WithAllowGeneralOffAGeneralQuestionStaysWithTheNotes) {
  ScriptedLocalModel model({}, {.ready = false});
  const auto answer = ask(AskInput{.question = "skriv et digt om havet", .mode = "ask", .allow_general = false}, model);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->basis, "notes");
  EXPECT_EQ(answer->answer, "Det kan jeg ikke finde i dine noter.");
}

// A follow-up searches the previous question too, cut like the question itself. The note below is
// found by keywords alone, through the stop word "der" that opens each previous question, and becomes
// a source only when the search question also holds one of its search terms, "mælk".
TEST_F(AskTest, AFollowUpSearchesThePreviousQuestionCutLikeTheQuestion) {
  ASSERT_TRUE(semantic::send_index_request(*handle_, "fridge", "Indkøb", "Der er mælk i køleskabet.", 1));
  // Requests are served in order: once a search answers, the note is indexed.
  ASSERT_TRUE(semantic::hybrid_search(*handle_, "mælk", 1).has_value());
  // 1000 characters without a search term: "Der", 498 times " x", then "x". The index searches only
  // the first 500 characters of a search question, so only the keyword check sees "mælk".
  std::string first_thousand = "Der";
  // 3 + 498 x 2 + 1 = 1000 characters.
  for (int i = 0; i < 498; ++i) first_thousand += " x";
  first_thousand += "x";
  ASSERT_EQ(first_thousand.size(), 1000u);
  const struct {
    const char* name;
    std::string previous;
    const char* tier;
    std::optional<std::string> answer;
  } cases[] = {
      {"the term within the cut makes the note a source", first_thousand.substr(0, 601) + " mælk", "blocked",
       std::nullopt},
      {"the term after the first 1000 characters is not searched", "  " + first_thousand + " mælk  ", "local",
       "Det kan jeg ikke finde i dine noter."},
      {"the previous question cut by hand", first_thousand, "local", "Det kan jeg ikke finde i dine noter."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocalModel model({}, {.ready = false});
    const auto answer = ask(AskInput{.question = "Hvad sagde han?",
                                     .mode = "ask",
                                     .history = {HistoryTurn{.question = c.previous, .answer = "Noget om mad."}}},
                            model);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->tier, c.tier);
    EXPECT_EQ(answer->answer, c.answer);
  }
}

}  // namespace
}  // namespace cairn::assistant
