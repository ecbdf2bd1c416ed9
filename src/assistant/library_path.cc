/*
 * Answers questions about the whole library, doing no more work than the kind of question needs.
 * Latest notes come from the catalog alone, statistics also need the topics, and an overview may
 * go on to the local model. The fixed topics answer is built before the model is tried, so a model
 * that is absent or fails still leaves something to return. All successful answers start from
 * library_answer, which sets the fields they share.
 */
#include "assistant/library_path.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "assistant/answer_check.h"
#include "assistant/clean_model_output.h"
#include "assistant/library_answers.h"
#include "assistant/library_catalog.h"
#include "assistant/messages.h"
#include "assistant/prompts.h"
#include "assistant/retry_prompts.h"
#include "assistant/route.h"
#include "assistant/system_prompts.h"

namespace cairn::assistant {
namespace {

// Leaves `ai`, `retried` and `problems` at their defaults; answer_overview sets them afterwards
// when the text came from the model.
AssistantAnswer library_answer(std::string text) {
  AssistantAnswer answer;
  answer.tier = "local";
  answer.why = std::string(wire_name(LocalReason::LocalIsEnough));
  answer.answer = std::move(text);
  answer.basis = "library";
  return answer;
}

// A cleaned reply and what its check found.
struct CheckedReply {
  std::string text;
  std::vector<AnswerProblem> problems;
};

// Cleaning comes before checking, so the problems describe the text that is returned rather than
// the raw reply.
CheckedReply check_overview_reply(std::string_view reply, std::string_view overview_text, std::string_view question) {
  CheckedReply checked{clean_model_output(reply), {}};
  const std::array<std::string, 1> sources = {std::string(overview_text)};
  checked.problems = check_answer(checked.text, sources, question, CitationRule::kOptional).problems;
  return checked;
}

}  // namespace

std::optional<LibraryQuestion> library_question(QuestionKind kind) {
  switch (kind) {
    case QuestionKind::kOverview:
      return LibraryQuestion::kOverview;
    case QuestionKind::kStatistics:
      return LibraryQuestion::kStatistics;
    case QuestionKind::kLatest:
      return LibraryQuestion::kLatest;
    // A question kind added later lands here and is not treated as a library question until it
    // gets its own case.
    default:
      return std::nullopt;
  }
}

Result<AssistantAnswer> answer_library_question(LibraryQuestion kind, const std::optional<CatalogInput>& catalog,
                                                std::string_view question, LocalModel& model,
                                                const TopicDataTask& topic_data) {
  // Must stay ahead of the dereference below, which is undefined for an empty optional.
  if (!catalog.has_value()) return Error{std::string(kNoCatalogText)};
  const std::vector<CatalogItem> items = catalog_items(*catalog);
  const LibraryOverview overview = build_library_overview(items, catalog->folders);

  // Returning before the topics are gathered means that a failure to gather them cannot fail this
  // kind of question.
  if (kind == LibraryQuestion::kLatest) {
    return library_answer(
        build_latest_notes_answer(items, catalog->folders, catalog->tz_offset_minutes, kLatestNotesShown));
  }
  auto topics = topic_data();
  if (!topics.has_value()) return topics.error();
  if (kind == LibraryQuestion::kStatistics) {
    return library_answer(build_statistics_answer(overview, topics->topics, question));
  }
  const std::string overview_text = build_overview_text(items, overview, topics->topics, topics->unclustered,
                                                        catalog->tz_offset_minutes, kOverviewBudgetChars);
  // The fallback text is built on every overview question, whether or not the model ends up
  // answering.
  return answer_overview(model, overview_text, question,
                         build_topics_answer(overview, topics->topics, topics->unclustered.size()));
}

AssistantAnswer answer_overview(LocalModel& model, std::string_view overview_text, std::string_view question,
                                std::string_view topics_answer) {
  if (!model.ready()) return library_answer(std::string(topics_answer));

  LocalGenerateRequest request;
  request.messages = {{LocalRole::kSystem, std::string(overview_system_prompt())},
                      {LocalRole::kUser, format_overview_block(overview_text, question)}};
  request.max_tokens = kAnswerMaxTokens;
  request.temperature = kAnswerTemperature;
  auto first = local_generate(model, request);
  // The error itself is dropped: the caller gets the topics answer and no sign that a call was
  // tried.
  if (!first.has_value()) return library_answer(std::string(topics_answer));

  CheckedReply reply = check_overview_reply(*first, overview_text, question);
  bool retried = false;
  if (!reply.problems.empty()) {
    // The retry extends the same conversation to four messages. The cleaned reply is sent back
    // because the listed problems were found in that text.
    request.messages.push_back({LocalRole::kAssistant, reply.text});
    request.messages.push_back({LocalRole::kUser, build_overview_retry_prompt(describe_problems(reply.problems))});
    request.temperature = kRetryTemperature;
    // A second reply replaces the first even if its own check finds as many problems or more, and
    // there is no third attempt. If the call fails, the first reply stays with its problems and
    // `retried` remains false.
    if (auto second = local_generate(model, request); second.has_value()) {
      reply = check_overview_reply(*second, overview_text, question);
      retried = true;
    }
  }

  // Moves only the text out, so the problems can still be read on the next line.
  AssistantAnswer answer = library_answer(std::move(reply.text));
  answer.problems = describe_problems(reply.problems);
  answer.retried = retried;
  answer.ai = true;
  return answer;
}

}  // namespace cairn::assistant
