#pragma once

// The fixed instructions the assistant gives a language model: the system prompts of the three kinds
// of request and the instruction of a note summary. Each is one line without a line break. The notes
// and general prompts ask for the not-found sentence (kNotFoundSentence, assistant/messages.h) word
// for word, because the answer checks and the ask road recognise an answer by it.
//
// Constant texts; any thread.

#include <string_view>

namespace cairn::assistant {

// A notes request, in ask and summary mode alike: answer only from the numbered, fenced sources,
// cite them, invent nothing, and say the not-found sentence when they do not hold the answer.
std::string_view notes_system_prompt();

// Not a system prompt: a summary request sends it in the user message after "Opgave: ", under the
// notes system prompt, and its numbers count as backed in the answer check.
std::string_view summary_instruction();

// A general-knowledge request (English, asking for Danish): the model sees no notes, so a question
// about the user's own matters gets the not-found sentence.
std::string_view general_system_prompt();

// An overview request (English, asking for Danish): answer only from the fenced overview of all notes.
std::string_view overview_system_prompt();

}  // namespace cairn::assistant
