/*
 * Runs answer_general against a scripted model and compares both the answer's JSON and the
 * requests the model received. The model hands out its scripted results call by call and records
 * the requests. A reply is cleaned and checked, and one with a problem leads to a second call that
 * carries the cleaned reply and a correction. A failed first call gives no answer at all, while a
 * failed second call leaves the first reply standing with its problem.
 */
#include "assistant/general_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "assistant/local_model.h"
#include "assistant/prompts.h"
#include "assistant/records.h"
#include "assistant/scripted_local_model.h"
#include "assistant/system_prompts.h"

namespace cairn::assistant {
namespace {

using testing::ScriptedLocalModel;
using testing::ScriptedModelOptions;

// Ends in a line feed because the question line is appended straight after the context.
constexpr std::string_view kDateContext = "I dag er det den 1. januar 2026.\n";
constexpr std::string_view kQuestion = "Hvad er solen?";

// 12 words, three times: a run of 12 words that occurs three times is repetition.
constexpr std::string_view kRepeatingReply =
    "Solen er en stjerne som lyser og varmer jorden hver eneste dag. "
    "Solen er en stjerne som lyser og varmer jorden hver eneste dag. "
    "Solen er en stjerne som lyser og varmer jorden hver eneste dag.";

// The whole answer as the page receives it, written out by hand.
std::string general_json(std::string_view answer, std::string_view problems, bool retried) {
  // The answer goes in without escaping, so a caller must pass text that is already JSON-escaped:
  // a line break is given as a backslash and an "n", through a raw string. problems must already
  // be a JSON array.
  return std::string(R"({"tier":"local","why":"local-is-enough","denied":null,"answer":)") + "\"" +
         std::string(answer) + "\",\"sources\":[],\"problems\":" + std::string(problems) +
         ",\"cites\":false,\"retried\":" + (retried ? "true" : "false") +
         R"(,"basis":"general","general":null,"ai":true})";
}

// Not found counts as an answer from the notes, with ai false. retried is false even where it is
// the second reply that says not found, so this one text serves both cases.
constexpr std::string_view kNotFoundJson =
    R"({"tier":"local","why":"local-is-enough","denied":null,"answer":"Det kan jeg ikke finde i dine noter.",)"
    R"("sources":[],"problems":[],"cites":false,"retried":false,"basis":"notes","general":null,"ai":false})";

// Turns a missing answer into a text that no JSON object can equal, so one string comparison
// covers both outcomes. Comparing the dumped text also makes the order of the keys part of the
// expectation.
std::string answer_json(const std::optional<AssistantAnswer>& answer) {
  if (!answer.has_value()) return "(no answer)";
  return serialize_assistant_answer(*answer).dump();
}

TEST(AnswerGeneral, AnswersFromTheModelWithOneRetryWhenTheCheckFails) {
  // script lists the model's results in call order; an Error entry stands for a failed generation.
  struct Case {
    std::string_view name;
    std::vector<Result<std::string>> script;
    std::string expected_json;
    std::size_t expected_calls;
  };
  // "…" and "?!" hold no letter or digit and are reported as empty. retried tells whether the
  // second reply was used, not whether a second call was made: a failed retry has two calls and
  // retried false. A refusal next to a real answer is cut out, but a reply that is nothing else
  // becomes the not-found answer.
  const std::vector<Case> cases = {
      {"a clean answer is cleaned of bold marks and kept",
       {std::string("  **Paris** er Frankrigs hovedstad.  ")},
       general_json("Paris er Frankrigs hovedstad.", "[]", false),
       1},
      {"the not-found sentence becomes the notes not-found answer",
       {std::string("Det kan jeg ikke finde i dine noter.")},
       std::string(kNotFoundJson),
       1},
      {"a not-found reply in the model's own words becomes the fixed sentence",
       {std::string("Jeg kunne ikke finde noget om det i dine noter.")},
       std::string(kNotFoundJson),
       1},
      {"a refusal sentence after an answer is removed",
       {std::string("Paris er hovedstaden i Frankrig og landets største by. Det kan jeg ikke finde i dine noter.")},
       general_json("Paris er hovedstaden i Frankrig og landets største by.", "[]", false),
       1},
      {"a refusal line between answer lines is removed with its line",
       {std::string("Paris er hovedstaden.\nDet kan jeg ikke finde i dine noter.\nByen har 2 millioner indbyggere.")},
       general_json(R"(Paris er hovedstaden.\nByen har 2 millioner indbyggere.)", "[]", false),
       1},
      {"an empty reply is retried and the retry replaces it",
       {std::string("…"), std::string("Solen er en stjerne.")},
       general_json("Solen er en stjerne.", "[]", true),
       2},
      {"a repeating reply is retried and the retry replaces it",
       {std::string(kRepeatingReply), std::string("Solen er en stjerne.")},
       general_json("Solen er en stjerne.", "[]", true),
       2},
      {"a second empty reply is returned with its problem",
       {std::string("…"), std::string("?!")},
       general_json("?!", R"(["Svaret var tomt."])", true),
       2},
      {"a failed retry keeps the first reply and its problem",
       {std::string("…"), Error{"model busy"}},
       general_json("…", R"(["Svaret var tomt."])", false),
       2},
      {"a retry that says not found gives the not-found answer",
       {std::string("…"), std::string("Det kan jeg ikke finde i dine noter.")},
       std::string(kNotFoundJson),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so the script starts at its first entry and the call count at
    // zero.
    ScriptedLocalModel model(c.script);
    const auto answer = answer_general(model, kQuestion, kDateContext);
    EXPECT_EQ(answer_json(answer), c.expected_json);
    // A superfluous or missing retry shows here even when the answer text is as expected.
    EXPECT_EQ(model.calls().size(), c.expected_calls);
  }
}

TEST(AnswerGeneral, SendsTheGeneralPromptAndTheCorrection) {
  ScriptedLocalModel model({std::string("**…**"), std::string("4")});
  // The blanks and the tab around the question must be gone from the request, as the expected user
  // message below shows.
  const auto answer = answer_general(model, "  Hvad er 2 + 2?\t", kDateContext);
  ASSERT_TRUE(answer.has_value());

  const LocalMessage system{LocalRole::kSystem, std::string(general_system_prompt())};
  const LocalMessage user{LocalRole::kUser, "I dag er det den 1. januar 2026.\nSpørgsmål: Hvad er 2 + 2?"};
  const std::string correction =
      "Dit forrige svar havde et problem: Svaret var tomt. Skriv svaret igen, kort og på dansk.";
  // The text has 88 characters but 89 bytes: size() counts bytes, and the "å" in "på" takes two in
  // UTF-8.
  EXPECT_EQ(correction.size(), 89u);

  // Stops the test if a call is missing, since the checks below index into the list.
  ASSERT_EQ(model.calls().size(), 2u);
  // The first call uses temperature 0.2 and the retry 0, with the same reply budget of 700 tokens.
  EXPECT_EQ(model.calls()[0],
            (LocalGenerateRequest{
                .messages = {system, user}, .max_tokens = 700, .temperature = 0.2f, .schema = std::nullopt}));
  // The model sees its previous reply as cleaned, not as it wrote it.
  EXPECT_EQ(
      model.calls()[1],
      (LocalGenerateRequest{.messages = {system, user, {LocalRole::kAssistant, "…"}, {LocalRole::kUser, correction}},
                            .max_tokens = 700,
                            .temperature = 0.0f,
                            .schema = std::nullopt}));
}

TEST(AnswerGeneral, PutsTheContextBeforeTheQuestion) {
  // A follow-up carries the history block after the date line.
  const std::vector<HistoryTurn> turns = {{"Hvem malede Mona Lisa?", "Leonardo da Vinci."}};
  // The expected text is built with format_history itself, so this test fixes where the history
  // goes, not how it is written.
  const std::string context = "I dag er det den 3. marts 2026.\n" + format_history(turns, HistoryFor::kOther);
  ScriptedLocalModel model({std::string("Han blev født i 1452.")});
  ASSERT_TRUE(answer_general(model, "Hvornår blev han født?", context).has_value());
  ASSERT_EQ(model.calls().size(), 1u);
  ASSERT_EQ(model.calls()[0].messages.size(), 2u);
  EXPECT_EQ(model.calls()[0].messages[1].content, context + "Spørgsmål: Hvornår blev han født?");
}

TEST(AnswerGeneral, GivesNoAnswerWhenNoModelCanAnswer) {
  {
    SCOPED_TRACE("this build's model");
    NoLocalModel model;
    EXPECT_EQ(answer_json(answer_general(model, kQuestion, kDateContext)), "(no answer)");
  }
  {
    SCOPED_TRACE("a model that is not ready is not asked");
    // The script holds a usable reply, so a model asked in spite of ready being false would show
    // up as an answer.
    ScriptedLocalModel model({std::string("Solen er en stjerne.")}, ScriptedModelOptions{.ready = false});
    EXPECT_EQ(answer_json(answer_general(model, kQuestion, kDateContext)), "(no answer)");
    EXPECT_TRUE(model.calls().empty());
  }
  {
    SCOPED_TRACE("a failed first generation");
    ScriptedLocalModel model({Error{"model busy"}});
    EXPECT_EQ(answer_json(answer_general(model, kQuestion, kDateContext)), "(no answer)");
    // One call: a failed generation is not retried, unlike a reply that fails the check.
    EXPECT_EQ(model.calls().size(), 1u);
  }
}

// The first call holds the general prompt (1035 characters, 345 tokens), the user message
// "I dag er det den 1. januar 2026.\nSpørgsmål: Hvad er solen?" (58 characters, 20 tokens) and the
// 700-token reply budget: 1065 tokens.
TEST(AnswerGeneral, AnswerTooLargeForTheContext) {
  {
    SCOPED_TRACE("a context one token short of the first call: no answer");
    // The token counts match three characters per token, rounded up for each message: 1035 / 3 =
    // 345, and 58 / 3 gives 20. The refused call is still recorded, hence the one call expected
    // below.
    ScriptedLocalModel model({std::string("Solen er en stjerne.")}, ScriptedModelOptions{.context_tokens = 1064});
    EXPECT_EQ(answer_json(answer_general(model, kQuestion, kDateContext)), "(no answer)");
    EXPECT_EQ(model.calls().size(), 1u);
  }
  {
    // The retry carries the first reply and the correction as well, so it no longer fits.
    SCOPED_TRACE("a context that holds only the first call: the first reply stands with its problem");
    // 1065 is exactly the size of the first call, so a request that just fills the context must be
    // accepted.
    ScriptedLocalModel model({std::string(kRepeatingReply), std::string("Solen er en stjerne.")},
                             ScriptedModelOptions{.context_tokens = 1065});
    EXPECT_EQ(answer_json(answer_general(model, kQuestion, kDateContext)),
              general_json(kRepeatingReply, R"(["Svaret gentager sig selv."])", false));
    ASSERT_EQ(model.calls().size(), 2u);
    // The messages are system prompt, question, first reply and correction, which puts the
    // correction at index 3.
    ASSERT_EQ(model.calls()[1].messages.size(), 4u);
    EXPECT_EQ(model.calls()[1].messages[3].content,
              "Dit forrige svar havde et problem: Svaret gentager sig selv. Skriv svaret igen, kort og på dansk.");
  }
}

}  // namespace
}  // namespace cairn::assistant
