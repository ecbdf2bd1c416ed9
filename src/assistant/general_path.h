#pragma once

// The general-knowledge answer: for a question that is not about the notes (general knowledge,
// arithmetic, writing or translating a text), the local model answers in Danish from its own
// knowledge, under the general system prompt that tells it that it cannot see the notes and must not
// guess. The answer is tested only for emptiness and repetition and retried once. When no local model
// can answer, there is no answer, and the ask road decides what to return instead.
//
// At most two generations per call, one after the other on the calling thread; nothing is kept
// between calls.

#include <optional>
#include <string_view>

#include "assistant/local_model.h"
#include "assistant/records.h"

namespace cairn::assistant {

// `question` is already trimmed and cut by the ask road; `general_context` is its date line, a line
// break and the history block for other requests (empty unless the question is a follow-up). None
// when the model is not ready or its first generation fails. Otherwise a local answer ("local",
// "local-is-enough") with no sources and no citations:
// - a final answer that says the notes hold no answer becomes the fixed not-found sentence with basis
//   "notes", no problems, retried false and ai false, whatever the model's wording;
// - any other final answer, without its refusal sentences, with basis "general", the problems of its
//   check, retried true when a retry replaced the first answer, and ai true.
// A failed retry keeps the first answer and its problems.
std::optional<AssistantAnswer> answer_general(LocalModel& model, std::string_view question,
                                              std::string_view general_context);

}  // namespace cairn::assistant
