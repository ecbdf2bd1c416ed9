#pragma once

// The ask road's answer to a question about the library as a whole (a latest, statistics or overview
// question): made from the catalog the page sends with the question and, for statistics and overview,
// from the index's topics. An overview question is answered by the local model from the overview
// text when the model is ready, else by the fixed topics answer.
//
// Runs on the caller's thread; the topic data comes through the caller's task (the ask road runs
// gather_topic_data on the blocking pool), and the model's calls come one after the other.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "assistant/classifier.h"
#include "assistant/local_model.h"
#include "assistant/records.h"
#include "assistant/topic_data.h"

namespace cairn::assistant {

// The kinds of question the library answers serve.
enum class LibraryQuestion : std::uint8_t { kOverview, kStatistics, kLatest };

// kOverview, kStatistics and kLatest map to their library question; every other kind to none.
std::optional<LibraryQuestion> library_question(QuestionKind kind);

// Gathers the topic data, or fails with the text the command fails with.
using TopicDataTask = std::function<Result<TopicData>()>;

// Fails with kNoCatalogText without a catalog. Otherwise a local answer ("local", "local-is-enough",
// no denial, no sources, basis "library", no general part):
// - kLatest: the 8 most recently changed notes; `topic_data` is not called;
// - kStatistics: the statistics answer for `question`;
// - kOverview: answer_overview over the overview text (7000 characters at most).
// An error of `topic_data` is returned unchanged. `question` is the ask road's trimmed, cut question.
Result<AssistantAnswer> answer_library_question(LibraryQuestion kind, const std::optional<CatalogInput>& catalog,
                                                std::string_view question, LocalModel& model,
                                                const TopicDataTask& topic_data);

// The overview answer. A ready model is asked with the overview system prompt and the fenced overview
// text with the question; its cleaned reply is checked against the overview text (the question's
// numbers count as backed, citations are not required), and when the check finds problems it is asked
// once more with its reply and the problems. The answer is the last reply with its problems and ai
// true, retried true when a retry replaced the first reply (a failed retry keeps the first). When the
// model is not ready or its first call fails, the answer is `topics_answer` with no problems and ai
// false.
AssistantAnswer answer_overview(LocalModel& model, std::string_view overview_text, std::string_view question,
                                std::string_view topics_answer);

}  // namespace cairn::assistant
