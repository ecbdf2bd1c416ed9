#pragma once

// The notes answer: a question answered from the user's own notes, or the summary of the open note.
// The sources (assistant/notes_sources.h) go into the notes prompt; the route decision
// (assistant/route.h) says whether the local model may answer; the model answers, the answer is
// checked against the sources (assistant/answer_check.h) and, when the check finds problems, retried
// once with a correction. The result's numbered sources are the "[n]" the answer cites, and a final
// "Almen viden:" section is set apart as general knowledge. When the model may not or cannot answer,
// the result is a "blocked" answer that says why.
//
// Gathering blocks on the index and runs on the blocking pool; answer_from_sources runs after it on
// the calling thread, with at most two generations one after the other. Nothing is kept between
// calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/answer_check.h"
#include "assistant/local_model.h"
#include "assistant/notes_sources.h"
#include "assistant/prompts.h"
#include "assistant/records.h"
#include "assistant/route.h"
#include "base/result.h"

namespace cairn::assistant {

// Whether an answer's "Almen viden:" section, the model's general knowledge, reaches the user.
enum class GeneralKnowledge { kDrop, kKeep };

// A summary needs this many characters of note text; a shorter note is its own summary.
inline constexpr std::size_t kMinSummaryChars = 200;

// Everything a notes answer is made from, besides its sources and the model.
struct NotesRequest {
  SourceQuery sources = {};  // also gives the mode and the question
  // Put ahead of the question in ask mode: the date line with its remark, a line break, the history
  // block. Empty in summary mode.
  std::string context = {};
  std::optional<PromptSource> selection = {};  // the text the user selected; always source [1]
  GeneralKnowledge general = GeneralKnowledge::kDrop;
  // What the route decision is told about a cloud model. This side never calls one, and the ask road
  // always passes NoCloudKey.
  CloudStatus cloud = CloudStatus::NoCloudKey;
};

// tier "local", why "local-is-enough", no denial, the text, no sources or problems, cites, retried and
// ai false, basis "notes": a fixed answer made without a model.
AssistantAnswer make_local_answer(std::string_view text);

// tier "blocked", why the reason's text, denied the denial's text, no answer, sources or problems,
// cites and retried false, basis "notes", ai true.
AssistantAnswer make_blocked_notes_answer(LocalReason reason, CloudDenial denial);

// ⌈characters of system / 3⌉ + ⌈characters of user / 3⌉, in Unicode scalar values.
std::uint64_t estimate_prompt_tokens(std::string_view system, std::string_view user);

// The user message's text after the sources: in ask mode the context followed directly by the
// question with its citation reminder; in summary mode "Opgave: " and the summary instruction.
std::string notes_task_text(const NotesRequest& request);

// The caller's own text whose numbers count as backed in the check: in ask mode the question, a
// blank and the first line of the context (the date line); in summary mode the summary instruction.
std::string notes_check_text(const NotesRequest& request);

// When the check found that the answer both answered and refused, the refusal sentences go and so do
// those findings; otherwise both come back unchanged.
std::pair<std::string, AnswerCheck> strip_refusal_when_answered(std::string answer, AnswerCheck check);

// The answer from gathered sources:
// 1. A selection becomes source [1], ahead of the first four gathered sources.
// 2. Without sources: a question gets the local not-found answer; a summary fails with
//    kNoteNotSummarizableText.
// 3. A summary whose note text has fewer than kMinSummaryChars characters gets the local answer
//    kNoteTooShortText.
// 4. The route decision for the prompt's estimate, the task kind, the model's readiness and context:
//    AI switched off fails with kAiOffText; any status but Allowed gives the blocked answer with the
//    decision's reason and denial (NoCloud shows as "no-cloud-key").
// 5. The model answers (kAnswerMaxTokens, kAnswerTemperature); a failure gives the blocked answer
//    ("local-unavailable", "no-cloud-key") when no cloud model is configured, else fails with the
//    model's text. The cleaned answer is checked, citations required in ask mode only.
// 6. With problems, one retry with a correction (kRetryTemperature): for an answer that answered and
//    refused (and at worst also cited nothing), the request to do one or the other; else the citation
//    retry with the check's messages. A failed retry keeps the first answer, without its refusal
//    sentences when it answered and refused (or is blocked when no cloud model is configured). A
//    retried answer, without such refusal sentences, stands when only citations are missing; with other
//    problems the route is decided again as rejected, and only a NoCloud status blocks it.
// 7. The answer's notes part with the sources as numbered, its check's messages and citations; its
//    general part only when kept. A notes part that is empty or says the notes hold no answer,
//    followed by a kept general part, gives the general part alone as the answer, basis "general".
Result<AssistantAnswer> answer_from_sources(std::vector<PromptSource> sources, const NotesRequest& request,
                                            LocalModel& model);

}  // namespace cairn::assistant
