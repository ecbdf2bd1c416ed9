#pragma once

// What each provider's HTTP API is sent for one chat: the address, the authentication headers in the
// order they go out, and the body. Bodies are free-form JSON objects (`json`), so their keys come out
// in ascending byte order at every depth when written compactly. Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "cloud/cloud_endpoints.h"
#include "cloud/provider.h"
#include "cloud/records.h"
#include "platform/http_client.h"

namespace cairn::cloud {

// The request of one chat call. The chat may change the body between passes.
struct ProviderRequest {
  std::string url = {};
  json body = {};
};

enum class TurnRole { kUser, kAssistant };

// A turn after merging: never empty, never two of one role in a row, never an answer first.
struct MergedTurn {
  TurnRole role = TurnRole::kUser;
  std::string content = {};

  bool operator==(const MergedTurn&) const = default;
};

// Role "assistant" exactly is an answer, any other role the user's; each text is trimmed and empty
// ones are skipped; answers before the first user turn are dropped; neighbours of one role are joined
// with a blank line ("\n\n").
std::vector<MergedTurn> merge_turns(const std::vector<ChatTurn>& turns);

// [{"content": ..., "role": "user"|"assistant"}, ...]: OpenAI's input, Anthropic's and OpenRouter's
// messages.
json turns_to_messages(const std::vector<MergedTurn>& turns);

// [{"parts": [{"text": ...}], "role": "user"|"model"}, ...]: Gemini calls an answer's role "model".
json turns_to_gemini_contents(const std::vector<MergedTurn>& turns);

// The headers that carry the key, in the order they are sent. The key goes in unchanged.
std::vector<platform::HttpHeader> provider_auth_headers(Provider provider, std::string_view key);

// The full address of a chat request: the base address and the provider's path, for Gemini with the
// model (already checked by is_valid_model_id) in the path.
std::string chat_url(const CloudEndpoints& endpoints, Provider provider, std::string_view model);

// The full address of the provider's model list (the first page; a GET).
std::string model_list_url(const CloudEndpoints& endpoints, Provider provider);

// Merges the turns and builds the provider's body; web search adds a "tools" member for OpenAI,
// Anthropic and Gemini and is never asked of OpenRouter.
ProviderRequest build_provider_request(const CloudEndpoints& endpoints, Provider provider, std::string_view model,
                                       std::string_view system_prompt, const std::vector<ChatTurn>& turns,
                                       WebSearch web);

}  // namespace cairn::cloud
