/*
 * Checks what callers get when no local model is built in, and how a caretaker request travels to
 * a model and back. NoLocalModel and the model from open_local_model are called directly and must
 * fail with one fixed Danish text. The caretaker tests go through interpret_caretaker_request,
 * mostly with a ScriptedLocalModel that plays back prepared replies and records its calls, so both
 * the result and the request sent can be compared. The outcome helpers flatten either kind of
 * result into one string for those comparisons.
 */
#include "assistant/local_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.h"
#include "assistant/scripted_local_model.h"

namespace cairn::assistant {
namespace {

using testing::ScriptedLocalModel;

constexpr std::string_view kOffText = "Den lokale AI er ikke slået til i denne build.";
constexpr std::string_view kEmptyRequestText = "Skriv, hvad pedellen skal gøre.";
constexpr std::string_view kNotJsonText = "Den lokale AI svarede ikke i det ventede format.";

// The failure text, or the reply after "(reply) ".
std::string outcome(const Result<std::string>& reply) {
  // The prefix keeps a reply that happens to contain a failure text from comparing equal to a real
  // failure.
  return reply.has_value() ? "(reply) " + reply.value() : reply.error().message;
}

std::string outcome(const Result<ordered_json>& reply) {
  // ordered_json keeps the keys in the order they were parsed, so the dumped string also shows a
  // changed key order.
  return reply.has_value() ? "(reply) " + reply.value().dump() : reply.error().message;
}

TEST(NoLocalModel, FailsEveryCallWithTheSameText) {
  // The size counts UTF-8 bytes: 46 characters, of which "å" takes two bytes, gives 47.
  EXPECT_EQ(kOffText.size(), 47u);
  struct Case {
    std::string_view name;
    LocalGenerateRequest request;
  };
  // The requests differ in message count, token limit, temperature and schema, so the failure text
  // cannot depend on what was asked.
  const std::vector<Case> cases = {
      {"nothing asked", {}},
      {"a classification",
       {.messages = {{LocalRole::kSystem, "Klassificér."}, {LocalRole::kUser, "Hvad er solen?"}},
        .max_tokens = 6,
        .temperature = 0.0f}},
      {"a retry",
       {.messages = {{LocalRole::kSystem, "s"},
                     {LocalRole::kUser, "u"},
                     {LocalRole::kAssistant, "a"},
                     {LocalRole::kUser, "Dit forrige svar havde et problem."}},
        .max_tokens = 700,
        .temperature = 0.0f}},
      {"a caretaker request with a schema",
       {.messages = {{LocalRole::kSystem, ""}, {LocalRole::kUser, "Ryd op"}},
        .max_tokens = 400,
        .schema = json::parse(R"({"type":"object"})")}},
  };
  NoLocalModel model;
  EXPECT_FALSE(model.ready());
  EXPECT_EQ(model.context_tokens(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(local_generate(model, c.request)), kOffText);
  }
}

TEST(NoLocalModel, IsTheModelEveryRequestOpens) {
  const std::unique_ptr<LocalModel> model = open_local_model();
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->ready());
  EXPECT_EQ(model->context_tokens(), 0u);
  EXPECT_EQ(outcome(local_generate(*model, {.messages = {{LocalRole::kUser, "Hej"}}, .max_tokens = 700})), kOffText);
}

TEST(LocalAiStatus, ReportsNothingBuiltAndNoContext) {
  EXPECT_EQ(serialize_local_ai_status(local_ai_status()).dump(),
            R"({"built":false,"modelDownloaded":false,"serverPresent":false,"running":false,"contextTokens":0})");
}

TEST(CaretakerRequest, BlankRequestFailsWithoutAskingTheModel) {
  EXPECT_EQ(kEmptyRequestText.size(), 32u);
  // The last request mixes ASCII white space with U+3000 and U+00A0, so the blank test has to know
  // Unicode blanks too.
  for (const std::string_view request : {"", "   ", "\t\n\u3000\u00a0"}) {
    SCOPED_TRACE(request);
    // "{}" is a valid reply, so a request that wrongly reached the model would show up as a reply
    // instead of the expected failure text.
    ScriptedLocalModel model({std::string("{}")});
    EXPECT_EQ(outcome(interpret_caretaker_request(model, "Du er pedel.", request, json::object())), kEmptyRequestText);
    EXPECT_TRUE(model.calls().empty());
  }
}

TEST(CaretakerRequest, FailsWithTheModelsText) {
  {
    SCOPED_TRACE("this build's model");
    NoLocalModel model;
    EXPECT_EQ(outcome(interpret_caretaker_request(model, "Du er pedel.", "Ryd op i mappen Arkiv", json::object())),
              kOffText);
  }
  {
    SCOPED_TRACE("a model that fails");
    // The model's own error must come through word for word, unlike a reply that cannot be parsed,
    // which gets a fixed text.
    ScriptedLocalModel model({Error{"model busy"}});
    EXPECT_EQ(outcome(interpret_caretaker_request(model, "Du er pedel.", "Ryd op", json::object())), "model busy");
  }
  {
    SCOPED_TRACE("a reply that is not JSON");
    EXPECT_EQ(kNotJsonText.size(), 48u);
    ScriptedLocalModel model({std::string("Jeg flytter noten til Arkiv.")});
    EXPECT_EQ(outcome(interpret_caretaker_request(model, "Du er pedel.", "Ryd op", json::object())), kNotJsonText);
  }
  {
    SCOPED_TRACE("a reply nested a million levels deep, which the page would be sent");
    // Balanced brackets are well-formed JSON, so it is the depth of this 2,000,000-byte reply, not
    // its syntax, that has to turn it down.
    ScriptedLocalModel model({std::string(1'000'000, '[') + std::string(1'000'000, ']')});
    EXPECT_EQ(outcome(interpret_caretaker_request(model, "Du er pedel.", "Ryd op", json::object())), kNotJsonText);
  }
}

TEST(CaretakerRequest, SendsTheTrimmedRequestCutTo1000Characters) {
  // Trimmed first, then cut: the leading blanks do not take up any of the 1000 characters, and the
  // blank after the 999th "æ" is the 1000th.
  std::string request = "   ";
  for (int i = 0; i < 999; ++i) request += "æ";
  request += " ";
  for (int i = 0; i < 300; ++i) request += "ø";
  std::string expected_user;
  for (int i = 0; i < 999; ++i) expected_user += "æ";
  expected_user += " ";
  // 999 two-byte "æ" and one blank make 1999 bytes but 1000 characters. A cut counted in bytes
  // would keep only 500 letters, and a second trim after the cut would lose the final blank.
  ASSERT_EQ(expected_user.size(), 1999u);

  const json schema = json::parse(R"({"type":"object","properties":{"action":{"type":"string"}}})");
  ScriptedLocalModel model({std::string(R"( {"zeta": 1, "alpha": ["Arkiv"]} )")});
  const Result<ordered_json> reply = interpret_caretaker_request(model, "  Du er pedel.\n", request, schema);

  // The model's key order is kept.
  EXPECT_EQ(outcome(reply), R"((reply) {"zeta":1,"alpha":["Arkiv"]})");
  ASSERT_EQ(model.calls().size(), 1u);
  // Comparing the whole request also shows that the system prompt keeps its outer blanks, that the
  // temperature is left unset and that the schema is passed on unchanged.
  EXPECT_EQ(
      model.calls()[0],
      (LocalGenerateRequest{.messages = {{LocalRole::kSystem, "  Du er pedel.\n"}, {LocalRole::kUser, expected_user}},
                            .max_tokens = 400,
                            .temperature = std::nullopt,
                            .schema = schema}));
}

}  // namespace
}  // namespace cairn::assistant
