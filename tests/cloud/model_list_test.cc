/*
 * Feeds literal provider replies to parse_model_list and compares the exact ids and order that
 * come back. The providers differ in which entries count as chat models and in how these are
 * sorted, so each has its own test; the last test covers two helpers, for date stamps and Gemini
 * versions.
 */
#include "cloud/model_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cairn::cloud {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParseModelList, OpenAiListsCurrentChatModelsNewestFirstAndSnapshotsLast) {
  // gpt-5 has its created time as a string, which is not read as 500, so it lands behind gpt-4.1
  // at 100. The dated gpt-4.1 comes last despite its 900, because snapshots follow the rest. The
  // entry with a numeric id is skipped without spoiling the list.
  const json reply = json::parse(R"({"data":[
    {"id":"gpt-4.1","created":100},
    {"id":"gpt-4.1-2025-01-31","created":900},
    {"id":"o3","created":300},
    {"id":"o3-mini","created":300},
    {"id":"gpt-5","created":"500"},
    {"id":"omni-moderation-latest","created":400},
    {"id":"text-embedding-3-large","created":800},
    {"id":"gpt-4o-realtime-preview","created":800},
    {"id":"davinci-002","created":800},
    {"id":"chatgpt-4o-latest","created":200},
    {"id":7}
  ]})");
  EXPECT_THAT(parse_model_list(Provider::kOpenAi, reply),
              ElementsAre("o3", "o3-mini", "chatgpt-4o-latest", "gpt-4.1", "gpt-5", "gpt-4.1-2025-01-31"));
}

TEST(ParseModelList, AnthropicKeepsTheProvidersOrder) {
  // The bare id claude passes but clau does not, and the repeated claude-opus-4 is listed once.
  const json reply = json::parse(R"({"data":[
    {"id":"claude-sonnet-4"}, {"id":"clau"}, {"id":"other"}, {"id":"claude"}, {"id":"claude-opus-4"},
    {"id":"claude-opus-4"}
  ]})");
  EXPECT_THAT(parse_model_list(Provider::kAnthropic, reply), ElementsAre("claude-sonnet-4", "claude", "claude-opus-4"));
}

TEST(ParseModelList, GeminiOrdersByVersionWithPreviewsLast) {
  // An entry must support generateContent, which drops flash-lite here. gemini-exp-1206 is placed
  // after the preview, and a doubled models/ prefix is stripped completely.
  const json reply = json::parse(R"({"models":[
    {"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-2.5-pro-preview","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["countTokens","generateContent"]},
    {"name":"models/gemini-2.5-flash-lite","supportedGenerationMethods":["embedContent"]},
    {"name":"models/gemini-2.5-flash-preview-tts","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemma-3-27b","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-exp-1206","supportedGenerationMethods":["generateContent"]},
    {"name":"models/models/gemini-1.5-pro","supportedGenerationMethods":["generateContent"]}
  ]})");
  EXPECT_THAT(parse_model_list(Provider::kGemini, reply),
              ElementsAre("gemini-2.5-flash", "gemini-2.0-flash", "gemini-1.5-pro", "gemini-2.5-pro-preview",
                          "gemini-exp-1206"));
}

TEST(ParseModelList, OpenRouterListsFreeTextModelsWithTheAutomaticOneFirst) {
  // openrouter/free leads despite its created time of 1. An output_modalities that is not a list
  // does not exclude a model, but an empty input_modalities list does.
  const json reply = json::parse(R"({"data":[
    {"id":"meta/llama:free","created":100},
    {"id":"openai/gpt-5","created":900},
    {"id":"openrouter/free","created":1},
    {"id":"qwen/qwen3:free","created":300,"architecture":{"input_modalities":["text","image"],"output_modalities":"x"}},
    {"id":"image/maker:free","created":800,"architecture":{"output_modalities":["image"]}},
    {"id":"blank/modalities:free","created":800,"architecture":{"input_modalities":[]}},
    {"id":"meta/llama-guard:free","created":700}
  ]})");
  EXPECT_THAT(parse_model_list(Provider::kOpenRouter, reply),
              ElementsAre("openrouter/free", "qwen/qwen3:free", "meta/llama:free"));
}

TEST(ParseModelList, AReplyWithoutItsListGivesNothing) {
  // A list under the wrong key, an array as the root and an object in place of the list each give
  // an empty result, with no exception.
  EXPECT_THAT(parse_model_list(Provider::kOpenAi, json::parse(R"({"models":[{"id":"gpt-5"}]})")), IsEmpty());
  EXPECT_THAT(parse_model_list(Provider::kGemini, json::parse(R"([])")), IsEmpty());
  EXPECT_THAT(parse_model_list(Provider::kAnthropic, json::parse(R"({"data":{"id":"claude"}})")), IsEmpty());
}

TEST(ModelListHelpers, DateStampsAndGeminiVersions) {
  EXPECT_TRUE(has_date_stamp("gpt-4o-2024-08-06"));
  EXPECT_TRUE(has_date_stamp("-2024-08-06"));
  EXPECT_FALSE(has_date_stamp("2024-08-06"));
  EXPECT_FALSE(has_date_stamp("gpt-4o-2024-8-06"));
  // The rank is the version times minus 100, so sorting upwards puts the newest first: 2.5 gives
  // -250 and 1.5 gives -150. A name without a version gets 0, behind both.
  EXPECT_EQ(rank_gemini_model("gemini-2.5-flash"), -250);
  EXPECT_EQ(rank_gemini_model("gemini-gemini-1.5"), -150);
  EXPECT_EQ(rank_gemini_model("gemini-exp-1206"), 0);
  EXPECT_EQ(rank_gemini_model("gemini"), 0);
  // 1e30 times 100 does not fit in 64 bits, so the rank stops at the negated largest value, which
  // is min() + 1.
  EXPECT_EQ(rank_gemini_model("gemini-1e30"), std::numeric_limits<std::int64_t>::min() + 1);
}

}  // namespace
}  // namespace cairn::cloud
