/*
 * Answers one chat question through a cloud provider and lists a provider's models. cloud_ai_chat
 * settles the model, checks the question, reads the key and writes the send log, and only then
 * builds the request that run_passes sends. Each pass adds its text and sources to one Answer; a
 * paused turn is continued by growing the message list in the request body, which the passes
 * share. chat_reply_json then numbers the sources, cleans the joined text and forms the reply.
 */
#include "cloud/cloud_chat.h"

#include "assistant/clean_model_output.h"
#include "base/text.h"
#include "cloud/chat_prompt.h"
#include "cloud/messages.h"
#include "cloud/model_id.h"
#include "cloud/model_list.h"
#include "cloud/provider_exchange.h"
#include "cloud/provider_keys.h"
#include "cloud/provider_reply.h"
#include "cloud/provider_request.h"
#include "cloud/send_log.h"
#include "cloud/web_sources.h"

namespace cairn::cloud {
namespace {

constexpr int kMaxPasses = 4;
constexpr std::string_view kChooseModelText = "Vælg en model under AI-nøgle.";
constexpr std::string_view kNoQuestionText = "Skriv et spørgsmål først.";
constexpr std::string_view kSendLogFailedText = "Kunne ikke skrive afsendelses-loggen, så intet blev sendt: ";
constexpr std::string_view kNoModelsText = "{provider} returnerede ingen tekstmodeller til denne nøgle.";

// What the passes of one question gather.
struct Answer {
  std::string text = {};
  std::vector<CitationPair> sources = {};
  std::optional<std::string> search_suggestions = {};
  std::string model = {};
};

// For OpenRouter, an id that is_openrouter_free_model does not accept is replaced by the automatic
// free model. Other providers' ids pass through as they are, and cloud_ai_chat still checks the
// result with is_valid_model_id.
std::string effective_model(Provider provider, const std::string& model) {
  if (provider != Provider::kOpenRouter || is_openrouter_free_model(model)) return model;
  return std::string(kOpenRouterFreeModel);
}

// Sends the request; a failed first OpenRouter request with a chosen free model is sent once more to the
// automatic free model, and when that fails too, the first failure is what the user reads.
Result<json> send_with_fallback(const CloudService& service, const ProviderCall& call, ProviderRequest& request,
                                int pass) {
  auto reply = send_provider_request(service.endpoints, call);
  if (reply.has_value() || pass != 0 || call.provider != Provider::kOpenRouter || call.model == kOpenRouterFreeModel) {
    return reply;
  }
  // The call holds a pointer to this body, so the second send carries the new model without a new
  // call. The change stays in the body for later passes too.
  request.body["model"] = kOpenRouterFreeModel;
  auto second = send_provider_request(service.endpoints, call);
  if (!second.has_value()) return reply;
  return second;
}

Result<Answer> run_passes(const CloudService& service, Provider provider, const std::string& model, WebSearch web,
                          std::string_view key, ProviderRequest& request) {
  Answer answer{.model = model};
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const ProviderCall call{provider, request.url, &request.body, key, model, web};
    auto reply = send_with_fallback(service, call, request, pass);
    if (!reply.has_value()) return reply.error();
    // An OpenRouter reply can name another model than the one asked for, as after the fallback, so
    // the name in the reply wins and is what the page gets.
    if (provider == Provider::kOpenRouter && reply->is_object()) {
      const auto named = reply->find("model");
      if (named != reply->end() && named->is_string()) answer.model = named->get<std::string>();
    }
    auto parsed = parse_provider_reply(provider, *reply);
    if (!parsed.has_value()) return parsed.error();
    answer.text += parsed->text;
    for (const auto& source : parsed->sources) answer.sources.push_back({source.title, source.url});
    // The first pass that brings suggestions decides them, while text and sources add up over the
    // passes.
    if (!answer.search_suggestions.has_value()) answer.search_suggestions = parsed->search_suggestions;
    // The fourth pass ends the loop even when it is paused too: no request would follow to carry
    // its content, and the text gathered so far is returned as the answer.
    if (!parsed->paused || pass + 1 == kMaxPasses) break;
    // Anthropic paused its turn: send its content back as the assistant's so it goes on where it stopped.
    const auto messages = request.body.find("messages");
    if (messages != request.body.end() && messages->is_array()) {
      // A reply that is not an object has no content to find, so null is sent in its place.
      const auto content = reply->is_object() ? reply->find("content") : reply->end();
      messages->push_back({{"content", reply->is_object() && content != reply->end() ? *content : json(nullptr)},
                           {"role", "assistant"}});
    }
  }
  return answer;
}

ordered_json chat_reply_json(Provider provider, Answer answer) {
  ordered_json sources = ordered_json::array();
  for (const auto& source : number_web_sources(answer.sources)) sources.push_back(web_source_json(source));
  ordered_json reply;
  reply["provider"] = provider_id(provider);
  reply["model"] = std::move(answer.model);
  // Cleaned once over the joined text, since a pause may fall in the middle of something the
  // cleaning must see whole.
  reply["text"] = assistant::clean_model_output(answer.text);
  reply["webSources"] = std::move(sources);
  reply["searchSuggestions"] =
      answer.search_suggestions.has_value() ? ordered_json(*answer.search_suggestions) : ordered_json(nullptr);
  return reply;
}

}  // namespace

Result<ordered_json> cloud_ai_chat(const CloudService& service, const Result<std::filesystem::path>& data_folder,
                                   const CloudChatRequest& request, const Clock& clock) {
  const Provider provider = request.provider;
  const std::string model = effective_model(provider, request.model);
  // OpenRouter never gets a web search, even when the request asks for one. The send log takes
  // this settled value, not the request's wish.
  const WebSearch web = request.web && provider != Provider::kOpenRouter ? WebSearch::kOn : WebSearch::kOff;
  if (!is_valid_model_id(provider, model)) return Error{std::string(kChooseModelText)};
  // Counted on the request's own turns, before any cut and without the notes: a question of 9000
  // characters is logged as 9000, though the prompt carries its first 8000 and "…".
  const std::size_t question_chars = question_size(request.turns);
  const std::vector<ChatTurn> prompt_turns = attach_notes_to_question(request.turns, request.attachments);
  if (question_chars == 0) return Error{std::string(kNoQuestionText)};

  auto key = read_provider_key(*service.store, provider);
  if (!key.has_value()) return key.error();
  const SendLogFacts facts{provider, model, question_chars, web == WebSearch::kOn};
  // The log entry must be written before the first send. When it fails the function returns here,
  // which is what makes the message's claim that nothing was sent true.
  if (auto logged = write_send_log_entry(data_folder, facts, request.attachments, clock); !logged.has_value()) {
    return Error{std::string(kSendLogFailedText) + logged.error().message};
  }

  ProviderRequest provider_request =
      build_provider_request(service.endpoints, provider, model, build_system_prompt(request.today), prompt_turns, web);
  // The passes get only a view of the key, so the local key must stay alive until they have
  // returned.
  auto answer = run_passes(service, provider, model, web, key->view(), provider_request);
  if (!answer.has_value()) return answer.error();
  if (trim_white_space(answer->text).empty()) {
    return Error{fill_message(kEmptyReplyText, {{"provider", provider_display_name(provider)}})};
  }
  return chat_reply_json(provider, std::move(answer).value());
}

Result<ordered_json> cloud_ai_list_models(const CloudService& service, Provider provider) {
  auto key = read_provider_key(*service.store, provider);
  if (!key.has_value()) return key.error();
  const std::string url = model_list_url(service.endpoints, provider);
  // Listing sends no conversation, so the body is null, the model empty and the web search off,
  // and no send log entry is written.
  auto reply = send_provider_request(service.endpoints, {provider, url, nullptr, key->view(), "", WebSearch::kOff});
  if (!reply.has_value()) return reply.error();
  const std::vector<std::string> ids = parse_model_list(provider, *reply);
  // An empty list is reported as an error that names the provider, so the caller never receives a
  // list without a model to choose.
  if (ids.empty()) return Error{fill_message(kNoModelsText, {{"provider", provider_display_name(provider)}})};
  return ordered_json(ids);
}

}  // namespace cairn::cloud
