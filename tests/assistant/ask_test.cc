#include "assistant/ask.h"

#include <gtest/gtest.h>

#include "scripted_local_model.h"
#include "semantic/fake_models.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace cairn::assistant {
namespace {

using testing::ScriptedLocalModel;

constexpr std::int64_t kLastEveningOf2025 = 1767223800000;  // 2025-12-31 23:30 UTC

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

  cairn::testing::TempDir folder_;
  cairn::testing::FakeClock clock_{kLastEveningOf2025};
  std::optional<semantic::SemanticHandle> handle_;
};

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
  EXPECT_TRUE(model.calls().empty());
}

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

TEST_F(AskTest, WithAllowGeneralOffAGeneralQuestionStaysWithTheNotes) {
  ScriptedLocalModel model({}, {.ready = false});
  const auto answer = ask(AskInput{.question = "skriv et digt om havet", .mode = "ask", .allow_general = false}, model);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->basis, "notes");
  EXPECT_EQ(answer->answer, "Det kan jeg ikke finde i dine noter.");
}

}  // namespace
}  // namespace cairn::assistant
