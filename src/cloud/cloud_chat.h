#pragma once

// The two cloud commands that talk to a provider: a chat question with the last turns and the attached
// notes, answered with the model's text and its numbered web sources, and the list of models a key can
// chat with. Each call reads the key anew and keeps nothing afterwards; the only lasting trace of a
// chat is its send-log line, written before the first request. Blocking for up to four requests of up
// to the endpoints' time limit each, so callers run them on the blocking pool; any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/result.h"
#include "cloud/cloud_endpoints.h"
#include "cloud/provider.h"
#include "cloud/records.h"
#include "platform/credential_store.h"

namespace cairn::cloud {

// What the cloud commands share for the life of the application.
struct CloudService {
  CloudEndpoints endpoints;
  std::shared_ptr<platform::CredentialStore> store;
};

struct CloudChatRequest {
  Provider provider = Provider::kOpenAi;
  std::string model = {};
  std::vector<ChatTurn> turns = {};
  std::vector<Attachment> attachments = {};
  bool web = false;
  std::string today = {};
};

// The CloudChatReply {provider, model, text, webSources, searchSuggestions}, or one Danish message.
Result<ordered_json> cloud_ai_chat(const CloudService& service, const Result<std::filesystem::path>& data_folder,
                                   const CloudChatRequest& request, const Clock& clock);

// The ids of the text-chat models the stored key can use, in the provider's useful order.
Result<ordered_json> cloud_ai_list_models(const CloudService& service, Provider provider);

}  // namespace cairn::cloud
