#pragma once

// Reading a successful provider reply (a 2xx with a JSON body): the answer text, the web sources it
// cites, Gemini's search-suggestion block and whether Anthropic paused the turn. Refusals, blocked
// prompts, cut-off and empty answers become one finished Danish message. Only the paths named for each
// provider are read; anything missing or of another type counts as absent. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "cloud/provider.h"
#include "cloud/web_sources.h"

namespace cairn::cloud {

struct ProviderReply {
  std::string text = {};                               // trimmed of white space at both ends
  std::vector<WebSource> sources = {};                 // numbered by number_web_sources
  std::optional<std::string> search_suggestions = {};  // Gemini only
  bool paused = false;                                 // Anthropic only: stop reason "pause_turn"

  bool operator==(const ProviderReply&) const = default;
};

// The reply's text, sources and flags, or the message for a refusal, a blocked prompt, a cut-off
// answer ("incomplete") or an empty one. A paused Anthropic reply is returned even when it is empty.
Result<ProviderReply> parse_provider_reply(Provider provider, const json& reply);

// The "text" members of the list's elements that have a string one, joined with nothing between.
std::string join_text_parts(const json& parts);

// An OpenRouter annotation of type "url_citation" as (url_citation.title, url_citation.url).
std::optional<CitationPair> openrouter_url_citation(const json& annotation);

// The grounding chunks of Gemini's first candidate as (web.title, web.uri), numbered.
std::vector<WebSource> gemini_grounding_sources(const json& reply);

// The rendered search-suggestion block of Gemini's first candidate, unchanged, when it holds a
// character other than white space.
std::optional<std::string> gemini_search_suggestions(const json& reply);

// Drops "<think>...</think>" blocks (exact letter case): a closing mark before any opening one cuts
// everything up to it, and an opening mark that is never closed drops the rest.
std::string remove_thinking_blocks(std::string_view content);

}  // namespace cairn::cloud
