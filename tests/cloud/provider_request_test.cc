#include "cloud/provider_request.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cairn::cloud {
namespace {

// A system prompt with characters JSON must escape, and its JSON form.
constexpr const char* kSystemPrompt = "Du er \"AI\".\n- I dag er det fredag.";
constexpr std::string_view kSystemJson = R"("Du er \"AI\".\n- I dag er det fredag.")";

// The body with its "<S>" put back as the system prompt's JSON form.
std::string with_system(std::string body) {
  const std::size_t at = body.find("<S>");
  if (at != std::string::npos) body.replace(at, 3, kSystemJson);
  return body;
}

std::vector<std::pair<std::string, std::string>> header_pairs(const std::vector<platform::HttpHeader>& headers) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& header : headers) pairs.emplace_back(header.name, header.value);
  return pairs;
}

TEST(TurnMerging, DropsLeadingAnswersBlankTurnsAndJoinsNeighbours) {
  const std::vector<ChatTurn> turns = {
      {.role = "assistant", .text = "A"},      {.role = "user", .text = " B "},      {.role = "User", .text = "C"},
      {.role = "assistant", .text = "D"},      {.role = "assistant", .text = " \t"}, {.role = "system", .text = "E"},
      {.role = "assistant", .text = "\u00a0"}, {.role = "user", .text = "F\n"},
  };
  const std::vector<MergedTurn> expected = {
      {.role = TurnRole::kUser, .content = "B\n\nC"},
      {.role = TurnRole::kAssistant, .content = "D"},
      {.role = TurnRole::kUser, .content = "E\n\nF"},
  };
  EXPECT_EQ(merge_turns(turns), expected);
}

TEST(TurnMerging, OnlyAnswersOrBlanksGiveNothing) {
  EXPECT_TRUE(merge_turns({{.role = "assistant", .text = "A"}, {.role = "user", .text = "  "}}).empty());
}

TEST(ProviderRequest, BodiesAreCompactWithKeysInByteOrder) {
  const std::vector<ChatTurn> turns = {{.role = "user", .text = "Hej"}};
  const struct {
    const char* name;
    Provider provider;
    const char* model;
    WebSearch web;
    std::string url;
    std::string body;
  } cases[] = {
      {"openai with web", Provider::kOpenAi, "gpt-5", WebSearch::kOn, "https://api.openai.com/v1/responses",
       R"({"input":[{"content":"Hej","role":"user"}],"instructions":<S>,"model":"gpt-5","store":false,"tools":[{"type":"web_search"}]})"},
      {"openai without web", Provider::kOpenAi, "gpt-5", WebSearch::kOff, "https://api.openai.com/v1/responses",
       R"({"input":[{"content":"Hej","role":"user"}],"instructions":<S>,"model":"gpt-5","store":false})"},
      {"anthropic with web", Provider::kAnthropic, "claude-x", WebSearch::kOn, "https://api.anthropic.com/v1/messages",
       R"({"max_tokens":8192,"messages":[{"content":"Hej","role":"user"}],"model":"claude-x","system":<S>,"tools":[{"max_uses":5,"name":"web_search","type":"web_search_20250305"}]})"},
      {"anthropic without web", Provider::kAnthropic, "claude-x", WebSearch::kOff,
       "https://api.anthropic.com/v1/messages",
       R"({"max_tokens":8192,"messages":[{"content":"Hej","role":"user"}],"model":"claude-x","system":<S>})"},
      {"gemini with web", Provider::kGemini, "gemini-2.5-flash", WebSearch::kOn,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent",
       R"({"contents":[{"parts":[{"text":"Hej"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192},)"
       R"("systemInstruction":{"parts":[{"text":<S>}]},"tools":[{"google_search":{}}]})"},
      {"gemini without web", Provider::kGemini, "gemini-2.5-flash", WebSearch::kOff,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent",
       R"({"contents":[{"parts":[{"text":"Hej"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192},)"
       R"("systemInstruction":{"parts":[{"text":<S>}]}})"},
      {"openrouter never searches", Provider::kOpenRouter, "openrouter/free", WebSearch::kOn,
       "https://openrouter.ai/api/v1/chat/completions",
       R"({"max_tokens":8192,"messages":[{"content":<S>,"role":"system"},{"content":"Hej","role":"user"}],"model":"openrouter/free"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProviderRequest request =
        build_provider_request(CloudEndpoints{}, c.provider, c.model, kSystemPrompt, turns, c.web);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.body.dump(), with_system(c.body));
  }
}

TEST(ProviderRequest, AnswersKeepTheirRoleAndGeminiCallsThemModel) {
  const std::vector<ChatTurn> turns = {
      {.role = "user", .text = "Hej"}, {.role = "assistant", .text = "Svar"}, {.role = "user", .text = "Mere"}};
  EXPECT_EQ(build_provider_request(CloudEndpoints{}, Provider::kGemini, "gemini-x", "S", turns, WebSearch::kOff)
                .body["contents"]
                .dump(),
            R"([{"parts":[{"text":"Hej"}],"role":"user"},{"parts":[{"text":"Svar"}],"role":"model"},)"
            R"({"parts":[{"text":"Mere"}],"role":"user"}])");
  EXPECT_EQ(build_provider_request(CloudEndpoints{}, Provider::kOpenRouter, "a:free", "S", turns, WebSearch::kOff)
                .body["messages"]
                .dump(),
            R"([{"content":"S","role":"system"},{"content":"Hej","role":"user"},)"
            R"({"content":"Svar","role":"assistant"},{"content":"Mere","role":"user"}])");
}

TEST(ProviderRequest, AddressesFollowTheBaseAddress) {
  CloudEndpoints endpoints;
  endpoints.openai_base_url = "http://127.0.0.1:5555/openai";
  endpoints.anthropic_base_url = "http://127.0.0.1:5555/anthropic";
  endpoints.gemini_base_url = "http://127.0.0.1:5555/gemini";
  endpoints.openrouter_base_url = "http://127.0.0.1:5555/openrouter";
  const struct {
    Provider provider;
    const char* chat;
    const char* list;
  } cases[] = {
      {Provider::kOpenAi, "http://127.0.0.1:5555/openai/v1/responses", "http://127.0.0.1:5555/openai/v1/models"},
      {Provider::kAnthropic, "http://127.0.0.1:5555/anthropic/v1/messages",
       "http://127.0.0.1:5555/anthropic/v1/models?limit=100"},
      {Provider::kGemini, "http://127.0.0.1:5555/gemini/v1beta/models/m-1:generateContent",
       "http://127.0.0.1:5555/gemini/v1beta/models?pageSize=200"},
      {Provider::kOpenRouter, "http://127.0.0.1:5555/openrouter/api/v1/chat/completions",
       "http://127.0.0.1:5555/openrouter/api/v1/models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(provider_id(c.provider));
    EXPECT_EQ(chat_url(endpoints, c.provider, "m-1"), c.chat);
    EXPECT_EQ(model_list_url(endpoints, c.provider), c.list);
  }
  EXPECT_EQ(model_list_url(CloudEndpoints{}, Provider::kGemini),
            "https://generativelanguage.googleapis.com/v1beta/models?pageSize=200");
}

TEST(ProviderRequest, AuthenticationHeadersInTheirOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(header_pairs(provider_auth_headers(Provider::kOpenAi, "sk-1")), (Pairs{{"Authorization", "Bearer sk-1"}}));
  EXPECT_EQ(header_pairs(provider_auth_headers(Provider::kAnthropic, "sk-2")),
            (Pairs{{"x-api-key", "sk-2"}, {"anthropic-version", "2023-06-01"}}));
  EXPECT_EQ(header_pairs(provider_auth_headers(Provider::kGemini, "k3")), (Pairs{{"x-goog-api-key", "k3"}}));
  EXPECT_EQ(header_pairs(provider_auth_headers(Provider::kOpenRouter, "sk-4")),
            (Pairs{{"Authorization", "Bearer sk-4"}, {"X-Title", "Kestri"}}));
}

}  // namespace
}  // namespace cairn::cloud
