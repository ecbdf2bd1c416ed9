/*
 * Builds what a provider's chat API is sent. build_provider_request normalises the turns with
 * merge_turns, shapes them with one of the two list builders, puts the system prompt where that
 * provider reads it, and pairs the body with the address from chat_url. The key is no part of that
 * result; the headers come separately from provider_auth_headers. In the helpers' switches
 * OpenRouter breaks out to the final return, so each of them ends in a value.
 */
#include "cloud/provider_request.h"

#include "base/text.h"

namespace cairn::cloud {
namespace {

// Goes into the Anthropic, Gemini and OpenRouter bodies; the OpenAI body sets no limit.
constexpr int kMaxOutputTokens = 8192;
constexpr int kAnthropicMaxWebSearches = 5;

std::string_view role_name(TurnRole role) { return role == TurnRole::kAssistant ? "assistant" : "user"; }

}  // namespace

// Walks the turns once and either opens a new merged turn or extends the last one. Assistant "Hi",
// user " A ", user "B", assistant "C" becomes user "A\n\nB", assistant "C".
std::vector<MergedTurn> merge_turns(const std::vector<ChatTurn>& turns) {
  std::vector<MergedTurn> merged;
  for (const ChatTurn& turn : turns) {
    const TurnRole role = turn.role == "assistant" ? TurnRole::kAssistant : TurnRole::kUser;
    const std::string_view content = trim_white_space(turn.text);
    // Blank turns go before the merging test, so they cannot split neighbours: user "A", assistant
    // " ", user "B" gives one user turn, not two.
    if (content.empty()) continue;
    // Applies until the first user turn is kept, so the result is empty or starts with the user.
    if (merged.empty() && role == TurnRole::kAssistant) continue;
    if (!merged.empty() && merged.back().role == role) {
      merged.back().content.append("\n\n").append(content);
    } else {
      merged.push_back(MergedTurn{.role = role, .content = std::string(content)});
    }
  }
  return merged;
}

json turns_to_messages(const std::vector<MergedTurn>& turns) {
  json messages = json::array();
  for (const MergedTurn& turn : turns) {
    messages.push_back({{"content", turn.content}, {"role", role_name(turn.role)}});
  }
  return messages;
}

json turns_to_gemini_contents(const std::vector<MergedTurn>& turns) {
  json contents = json::array();
  for (const MergedTurn& turn : turns) {
    json part = {{"text", turn.content}};
    // json::array is spelled out so that the single part stays a list; bare braces could be read
    // as the part itself.
    contents.push_back(
        {{"parts", json::array({std::move(part)})}, {"role", turn.role == TurnRole::kAssistant ? "model" : "user"}});
  }
  return contents;
}

std::vector<platform::HttpHeader> provider_auth_headers(Provider provider, std::string_view key) {
  const std::string bearer = "Bearer " + std::string(key);
  switch (provider) {
    case Provider::kOpenAi:
      return {{"Authorization", bearer}};
    case Provider::kAnthropic:
      return {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
    case Provider::kGemini:
      return {{"x-goog-api-key", std::string(key)}};
    case Provider::kOpenRouter:
      break;
  }
  return {{"Authorization", bearer}, {"X-Title", "Kestri"}};
}

std::string chat_url(const CloudEndpoints& endpoints, Provider provider, std::string_view model) {
  const std::string& base = endpoints.base_url(provider);
  switch (provider) {
    case Provider::kOpenAi:
      return base + "/v1/responses";
    case Provider::kAnthropic:
      return base + "/v1/messages";
    case Provider::kGemini:
      // The model is put in the path as it stands, without escaping, and the Gemini body does not
      // repeat it.
      return base + "/v1beta/models/" + std::string(model) + ":generateContent";
    case Provider::kOpenRouter:
      break;
  }
  return base + "/api/v1/chat/completions";
}

std::string model_list_url(const CloudEndpoints& endpoints, Provider provider) {
  const std::string& base = endpoints.base_url(provider);
  switch (provider) {
    case Provider::kOpenAi:
      return base + "/v1/models";
    case Provider::kAnthropic:
      return base + "/v1/models?limit=100";
    case Provider::kGemini:
      return base + "/v1beta/models?pageSize=200";
    case Provider::kOpenRouter:
      break;
  }
  return base + "/api/v1/models";
}

ProviderRequest build_provider_request(const CloudEndpoints& endpoints, Provider provider, std::string_view model,
                                       std::string_view system_prompt, const std::vector<ChatTurn>& turns,
                                       WebSearch web) {
  const std::vector<MergedTurn> merged = merge_turns(turns);
  const std::string system(system_prompt);
  const bool with_web = web == WebSearch::kOn;
  json body = json::object();
  switch (provider) {
    case Provider::kOpenAi:
      body["input"] = turns_to_messages(merged);
      body["instructions"] = system;
      body["model"] = model;
      // Asks OpenAI not to keep the response for later retrieval; the conversation goes along in
      // "input" instead.
      body["store"] = false;
      if (with_web) body["tools"] = json::array({{{"type", "web_search"}}});
      break;
    case Provider::kAnthropic:
      body["max_tokens"] = kMaxOutputTokens;
      body["messages"] = turns_to_messages(merged);
      body["model"] = model;
      body["system"] = system;
      if (with_web) {
        body["tools"] = json::array(
            {{{"max_uses", kAnthropicMaxWebSearches}, {"name", "web_search"}, {"type", "web_search_20250305"}}});
      }
      break;
    case Provider::kGemini: {
      body["contents"] = turns_to_gemini_contents(merged);
      body["generationConfig"] = {{"maxOutputTokens", kMaxOutputTokens}};
      json system_part = {{"text", system}};
      body["systemInstruction"] = {{"parts", json::array({std::move(system_part)})}};
      if (with_web) body["tools"] = json::array({{{"google_search", json::object()}}});
      break;
    }
    case Provider::kOpenRouter: {
      json messages = json::array();
      // OpenRouter gets the system prompt as a message, placed before the turns.
      messages.push_back({{"content", system}, {"role", "system"}});
      // The temporary list lives until the loop ends, so its elements can be moved out.
      for (json& message : turns_to_messages(merged)) messages.push_back(std::move(message));
      body["max_tokens"] = kMaxOutputTokens;
      body["messages"] = std::move(messages);
      body["model"] = model;
      break;
    }
  }
  return ProviderRequest{.url = chat_url(endpoints, provider, model), .body = std::move(body)};
}

}  // namespace cairn::cloud
