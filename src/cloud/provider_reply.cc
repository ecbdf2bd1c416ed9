/*
 * Reduces the four reply formats to one result: text, numbered sources, search suggestions and a
 * paused flag. parse_provider_reply picks the gatherer for the provider, and each gatherer
 * collects text and raw citation pairs from its own JSON layout. Refusals, blocked prompts and
 * answers cut off before any text come back from the gatherers as errors. The common end then
 * trims the text, refuses an empty answer unless it is paused, and numbers the sources.
 */
#include "cloud/provider_reply.h"

#include "base/text.h"
#include "cloud/json_path.h"
#include "cloud/messages.h"

namespace cairn::cloud {
namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

// What one provider's reply holds before the common end of parsing.
struct Gathered {
  std::string text;
  // Kept in the order of the reply; numbering waits for the common end.
  std::vector<CitationPair> pairs;
  std::optional<std::string> search_suggestions;
  // Set only by gather_anthropic. It lets an answer without text through the empty check in
  // parse_provider_reply.
  bool paused = false;
};

CitationPair citation_pair(const json& citation, const char* title_key, const char* url_key) {
  return CitationPair{.title = string_or_empty(citation, {title_key}), .url = string_or_empty(citation, {url_key})};
}

// Goes from output items of type "message" to their content parts and skips items of other types.
// Text parts are joined with nothing between them. A refusal part ends the reading at once, and
// text gathered before it is dropped.
Result<Gathered> gather_openai(Provider provider, const json& reply) {
  Gathered gathered;
  if (const json* output = find_list(reply, {"output"})) {
    for (const json& item : *output) {
      if (find_string(item, {"type"}) != "message") continue;
      const json* content = find_list(item, {"content"});
      if (content == nullptr) continue;
      for (const json& part : *content) {
        const std::optional<std::string_view> type = find_string(part, {"type"});
        if (type == "output_text") {
          gathered.text.append(find_string(part, {"text"}).value_or(""));
          if (const json* annotations = find_list(part, {"annotations"})) {
            for (const json& annotation : *annotations) {
              if (find_string(annotation, {"type"}) == "url_citation") {
                gathered.pairs.push_back(citation_pair(annotation, "title", "url"));
              }
            }
          }
        } else if (type == "refusal") {
          return Error{fill_message(kRefusedWithText, {{"provider", provider_display_name(provider)},
                                                       {"refusal", string_or_empty(part, {"refusal"})}})};
        }
      }
    }
  }
  // An incomplete reply is an error only when it brought no visible text; a partly written answer
  // is returned like a finished one.
  if (trim_white_space(gathered.text).empty() && find_string(reply, {"status"}) == "incomplete") {
    const std::string_view reason =
        find_string(reply, {"incomplete_details", "reason"}).value_or(std::string_view(kUnknownReason));
    return Error{fill_message(kStoppedEarlyText, {{"provider", provider_display_name(provider)}, {"reason", reason}})};
  }
  return gathered;
}

Result<Gathered> gather_anthropic(Provider provider, const json& reply) {
  Gathered gathered;
  if (const json* content = find_list(reply, {"content"})) {
    for (const json& block : *content) {
      if (find_string(block, {"type"}) != "text") continue;
      // Joined without a separator, so any space between two blocks has to be in the blocks
      // themselves.
      gathered.text.append(find_string(block, {"text"}).value_or(""));
      if (const json* citations = find_list(block, {"citations"})) {
        for (const json& citation : *citations) gathered.pairs.push_back(citation_pair(citation, "title", "url"));
      }
    }
  }
  const std::optional<std::string_view> stop_reason = find_string(reply, {"stop_reason"});
  // As with OpenAI's incomplete replies, text that arrived before the stop is kept, and the
  // refusal is reported only when there is none.
  if (trim_white_space(gathered.text).empty() && stop_reason == "refusal") {
    return Error{fill_message(kRefusedText, {{"provider", provider_display_name(provider)}})};
  }
  gathered.paused = stop_reason == "pause_turn";
  return gathered;
}

Result<Gathered> gather_gemini(const json& reply) {
  // Tested before the candidates are read, so a block reason decides the result whatever else the
  // reply holds.
  if (const std::optional<std::string_view> reason = find_string(reply, {"promptFeedback", "blockReason"})) {
    return Error{fill_message(kGeminiBlockedText, {{"reason", *reason}})};
  }
  Gathered gathered;
  if (const json* parts = find_list(reply, {"candidates", JsonStep::first_element(), "content", "parts"})) {
    gathered.text = join_text_parts(*parts);
  }
  // The helper returns sources that are already numbered; they are turned back into pairs because
  // the common end numbers the pairs of every provider. Moving out of them is fine, since the
  // returned vector is a temporary that lives until the loop ends.
  for (WebSource& source : gemini_grounding_sources(reply)) {
    gathered.pairs.push_back(CitationPair{.title = std::move(source.title), .url = std::move(source.url)});
  }
  gathered.search_suggestions = gemini_search_suggestions(reply);
  return gathered;
}

Gathered gather_openrouter(const json& reply) {
  Gathered gathered;
  const json* message = find_object(reply, {"choices", JsonStep::first_element(), "message"});
  // A reply without a message is no error here; its empty text becomes the empty-reply message in
  // parse_provider_reply.
  if (message == nullptr) return gathered;
  gathered.text = remove_thinking_blocks(find_string(*message, {"content"}).value_or(""));
  if (const json* annotations = find_list(*message, {"annotations"})) {
    for (const json& annotation : *annotations) {
      if (std::optional<CitationPair> pair = openrouter_url_citation(annotation)) {
        gathered.pairs.push_back(std::move(*pair));
      }
    }
  }
  return gathered;
}

}  // namespace

Result<ProviderReply> parse_provider_reply(Provider provider, const json& reply) {
  // Starts as an error, so a provider value that matches no case cannot pass for an answer.
  Result<Gathered> gathered = Error{};
  switch (provider) {
    case Provider::kOpenAi:
      gathered = gather_openai(provider, reply);
      break;
    case Provider::kAnthropic:
      gathered = gather_anthropic(provider, reply);
      break;
    case Provider::kGemini:
      gathered = gather_gemini(reply);
      break;
    case Provider::kOpenRouter:
      gathered = gather_openrouter(reply);
      break;
  }
  if (!gathered.has_value()) return gathered.error();
  // A view into gathered->text, so that string has to stay unchanged until the result below has
  // copied the view. Moving search_suggestions out does not touch it.
  const std::string_view text = trim_white_space(gathered->text);
  if (text.empty() && !gathered->paused) {
    return Error{fill_message(kEmptyReplyText, {{"provider", provider_display_name(provider)}})};
  }
  return ProviderReply{.text = std::string(text),
                       .sources = number_web_sources(gathered->pairs),
                       .search_suggestions = std::move(gathered->search_suggestions),
                       .paused = gathered->paused};
}

std::string join_text_parts(const json& parts) {
  std::string text;
  // Anything but an array gives an empty text, and parts without a "text" string add nothing.
  if (!parts.is_array()) return text;
  for (const json& part : parts) text.append(find_string(part, {"text"}).value_or(""));
  return text;
}

std::optional<CitationPair> openrouter_url_citation(const json& annotation) {
  if (find_string(annotation, {"type"}) != "url_citation") return std::nullopt;
  // The title and URL sit one level down, in an object named "url_citation" like the type itself;
  // gather_openai reads them directly from the annotation.
  return CitationPair{.title = string_or_empty(annotation, {"url_citation", "title"}),
                      .url = string_or_empty(annotation, {"url_citation", "url"})};
}

std::vector<WebSource> gemini_grounding_sources(const json& reply) {
  std::vector<CitationPair> pairs;
  if (const json* chunks =
          find_list(reply, {"candidates", JsonStep::first_element(), "groundingMetadata", "groundingChunks"})) {
    for (const json& chunk : *chunks) {
      // A chunk without a "web" object still adds a pair, with both texts empty, and leaves its
      // treatment to number_web_sources.
      pairs.push_back(CitationPair{.title = string_or_empty(chunk, {"web", "title"}),
                                   .url = string_or_empty(chunk, {"web", "uri"})});
    }
  }
  return number_web_sources(pairs);
}

std::optional<std::string> gemini_search_suggestions(const json& reply) {
  const std::optional<std::string_view> rendered = find_string(
      reply, {"candidates", JsonStep::first_element(), "groundingMetadata", "searchEntryPoint", "renderedContent"});
  // Blank markup counts as none. Otherwise the content is returned as received, without trimming.
  if (!rendered.has_value() || trim_white_space(*rendered).empty()) return std::nullopt;
  return std::string(*rendered);
}

// Works in two steps: first drop a leading block that has no opening tag, then cut out each block
// that has one. For example, "plan</think>Hi <think>x</think>there" first becomes "Hi
// <think>x</think>there" and then "Hi there".
std::string remove_thinking_blocks(std::string_view content) {
  const std::size_t first_close = content.find(kThinkClose);
  const std::size_t first_open = content.find(kThinkOpen);
  // A closing tag before any opening tag means the content begins in the middle of the thinking,
  // so everything up to and including that tag goes.
  if (first_close != std::string_view::npos && (first_open == std::string_view::npos || first_close < first_open)) {
    content.remove_prefix(first_close + kThinkClose.size());
  }
  std::string result;
  while (true) {
    const std::size_t open = content.find(kThinkOpen);
    if (open == std::string_view::npos) break;
    result.append(content.substr(0, open));
    const std::size_t close = content.find(kThinkClose, open + kThinkOpen.size());
    // A block that is never closed swallows the rest: "A<think>b" gives "A". The emptied view
    // holds no further opening tag, which ends the loop on the next round.
    content = close == std::string_view::npos ? std::string_view() : content.substr(close + kThinkClose.size());
  }
  result.append(content);
  return result;
}

}  // namespace cairn::cloud
