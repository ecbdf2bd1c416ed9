#pragma once

// The corrections sent back to the model, once, when the answer check found problems with its
// answer. They carry the check's own messages, so the model learns what was wrong. Pure functions;
// any thread.

#include <span>
#include <string>
#include <string_view>

namespace cairn::assistant {

// What was wrong with a notes answer: only that it cited no source, or anything else.
enum class CitationRetry { kOnlyMissingCitations, kUnbackedContent };

// kOnlyMissingCitations: a fixed text asking for the same answer with citation marks; `messages` is
// not used. kUnbackedContent: the messages joined by single blanks inside a request to answer again
// only from the sources, or with the not-found sentence.
std::string build_citation_retry_prompt(std::span<const std::string> messages, CitationRetry kind);

// The messages joined by single blanks inside a request to answer again only from the overview.
std::string build_overview_retry_prompt(std::span<const std::string> messages);

// For a notes answer that both answered and said the not-found sentence: answer with citations and
// without that sentence, or with that sentence alone.
std::string_view answered_and_refused_retry_prompt();

}  // namespace cairn::assistant
