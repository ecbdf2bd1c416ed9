/*
 * Takes a notes request from gathered sources to one finished answer. answer_from_sources drives
 * the work: it settles the source list, builds the prompt, asks decide_route and then opens a
 * NotesConversation, whose message list grows by the rejected answer and its correction before a
 * second generation. Each reply is cleaned first and checked afterwards, and its AnswerCheck
 * travels with the text through strip_refusal_when_answered into accepted_answer. Text and check
 * must stay paired, because accepted_answer copies the problems and citations from the check
 * without examining the text again.
 */
#include "assistant/notes_path.h"

#include <algorithm>

#include "assistant/answer_text.h"
#include "assistant/clean_model_output.h"
#include "assistant/messages.h"
#include "assistant/retry_prompts.h"
#include "assistant/system_prompts.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

// A selection leaves room for this many gathered sources.
constexpr std::size_t kSourcesBesideSelection = kMaxNotesSources - 1;

// Adding 2 before the integer division rounds up: 0 characters give 0, 1 to 3 give 1, and 4 give
// 2.
std::uint64_t thirds_rounded_up(std::size_t chars) { return (static_cast<std::uint64_t>(chars) + 2) / 3; }

// Exactly one finding must be present, so two findings of the same kind do not count as "only"
// that kind.
bool has_only(const AnswerCheck& check, AnswerProblemKind kind) {
  return check.problems.size() == 1 && check.problems.front().kind == kind;
}

bool contains(const AnswerCheck& check, AnswerProblemKind kind) {
  return std::any_of(check.problems.begin(), check.problems.end(),
                     [kind](const AnswerProblem& problem) { return problem.kind == kind; });
}

// What the model hears back when its first answer failed the check.
std::string correction_for(const AnswerCheck& check) {
  // all_of is also true for an empty list; the contains test below keeps such a list away from the
  // answered-and-refused prompt.
  const bool only_citation_kinds = std::all_of(check.problems.begin(), check.problems.end(), [](const auto& problem) {
    return problem.kind == AnswerProblemKind::kNoCitations || problem.kind == AnswerProblemKind::kAnsweredAndRefused;
  });
  // Findings of a refusal plus missing citations take this branch. A refusal plus an unbacked
  // number does not: it goes on to the citation retry, whose text then describes both findings.
  if (only_citation_kinds && contains(check, AnswerProblemKind::kAnsweredAndRefused)) {
    return std::string(answered_and_refused_retry_prompt());
  }
  const CitationRetry kind = has_only(check, AnswerProblemKind::kNoCitations) ? CitationRetry::kOnlyMissingCitations
                                                                              : CitationRetry::kUnbackedContent;
  return build_citation_retry_prompt(describe_problems(check.problems), kind);
}

// One conversation with the model about one prompt: the first answer, then at most one retry.
class NotesConversation {
 public:
  // The request and the model are held by reference and must outlive the conversation. The source
  // texts are copied in the order of the sources, the same order in which accepted_answer numbers
  // them.
  NotesConversation(const NotesRequest& request, const std::vector<PromptSource>& sources, LocalModel& model,
                    RouteTask task)
      : request_(request), model_(model), task_(task) {
    for (const PromptSource& source : sources) source_texts_.push_back(source.text);
    check_text_ = notes_check_text(request);
  }

  std::vector<LocalMessage> messages;

  Result<std::string> generate(float temperature) {
    // The messages are copied into the call, so the conversation keeps them and the retry can send
    // them again with two more at the end.
    return local_generate(
        model_,
        LocalGenerateRequest{
            .messages = messages, .max_tokens = kAnswerMaxTokens, .temperature = temperature, .schema = std::nullopt});
  }

  // Both replies are checked against the same source texts and check text, so the retry is held to
  // the same rule as the first answer.
  AnswerCheck check(std::string_view answer) const {
    const CitationRule citations =
        request_.sources.mode == NotesMode::kAsk ? CitationRule::kRequired : CitationRule::kOptional;
    return check_answer(answer, source_texts_, check_text_, citations);
  }

  // NotConfigured is a different status from the request's default, NoCloudKey. With the default,
  // a failed first generation returns the model's error and a failed retry falls back to the first
  // answer.
  bool no_cloud_configured() const { return request_.cloud == CloudStatus::NotConfigured; }

  // Same task and cloud status as the first decision; what changes is the rejected flag. Readiness
  // and context size are read from the model again.
  RouteDecision decide_after_rejection() const {
    return decide_route(
        task_,
        RouteLocal{
            .context_tokens = model_.context_tokens(), .ready = model_.ready(), .vision = false, .rejected = true},
        request_.cloud, AiUse::Enabled);
  }

 private:
  const NotesRequest& request_;
  LocalModel& model_;
  RouteTask task_;
  std::vector<std::string> source_texts_;
  std::string check_text_;
};

// The answer the user gets from an accepted model answer.
AssistantAnswer accepted_answer(std::string_view text, const AnswerCheck& check, bool retried,
                                const std::vector<PromptSource>& sources, GeneralKnowledge general) {
  const AnswerSections sections = split_general_section(text);
  std::optional<std::string> general_part;
  if (general == GeneralKnowledge::kKeep && sections.general.has_value()) general_part = std::string(*sections.general);

  AssistantAnswer answer{.tier = "local", .why = std::string(wire_name(LocalReason::LocalIsEnough)), .ai = true};
  answer.retried = retried;
  // Returning here leaves sources, problems and cites unfilled, because a general answer does not
  // rest on the notes. The retried flag is already set and goes along.
  if (general_part.has_value() && (sections.notes.empty() || is_not_found_answer(sections.notes))) {
    answer.answer = std::move(general_part);
    answer.basis = "general";
    return answer;
  }
  // An answer made only of a general section that is dropped has an empty notes part. The
  // not-found sentence takes its place, so the user does not get an empty text.
  answer.answer = std::string(sections.notes.empty() ? kNotFoundSentence : sections.notes);
  // Numbers start at 1, so sources[0] is "[1]". The list must be in the order the prompt was built
  // from, or the citations would point to the wrong notes.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    answer.sources.push_back(AnswerSource{.n = i + 1, .note_id = sources[i].note_id, .title = sources[i].title});
  }
  answer.problems = describe_problems(check.problems);
  answer.cites = check.cites;
  answer.basis = "notes";
  answer.general = std::move(general_part);
  return answer;
}

}  // namespace

AssistantAnswer make_local_answer(std::string_view text) {
  return AssistantAnswer{.tier = "local",
                         .why = std::string(wire_name(LocalReason::LocalIsEnough)),
                         .denied = std::nullopt,
                         .answer = std::string(text),
                         .basis = "notes",
                         .ai = false};
}

AssistantAnswer make_blocked_notes_answer(LocalReason reason, CloudDenial denial) {
  return AssistantAnswer{.tier = "blocked",
                         .why = std::string(wire_name(reason)),
                         .denied = std::string(wire_name(denial)),
                         .answer = std::nullopt,
                         .basis = "notes",
                         .ai = true};
}

// The two parts are rounded separately: 10 and 4 characters give 4 + 2 = 6, where rounding their
// sum of 14 would give 5.
std::uint64_t estimate_prompt_tokens(std::string_view system, std::string_view user) {
  return thirds_rounded_up(count_chars(system)) + thirds_rounded_up(count_chars(user));
}

std::string notes_task_text(const NotesRequest& request) {
  if (request.sources.mode == NotesMode::kSummary) {
    return std::string(kSummaryTaskPrefix).append(summary_instruction());
  }
  // Nothing is put between the two parts, so a context that is not empty has to end with its own
  // separator.
  return request.context + format_question_with_reminder(request.sources.question);
}

std::string notes_check_text(const NotesRequest& request) {
  if (request.sources.mode == NotesMode::kSummary) return std::string(summary_instruction());
  const std::string_view context = request.context;
  // Without a line break find gives npos and substr takes the whole context. The history after the
  // first line stays out, so a number that occurs only there is not backed by this text.
  return request.sources.question + " " + std::string(context.substr(0, context.find('\n')));
}

std::pair<std::string, AnswerCheck> strip_refusal_when_answered(std::string answer, AnswerCheck check) {
  if (!contains(check, AnswerProblemKind::kAnsweredAndRefused)) return {std::move(answer), std::move(check)};
  // Only the findings are removed; cites still holds what the check found before the sentences
  // were cut.
  std::erase_if(check.problems,
                [](const AnswerProblem& problem) { return problem.kind == AnswerProblemKind::kAnsweredAndRefused; });
  return {remove_refusal_sentences(answer), std::move(check)};
}

Result<AssistantAnswer> answer_from_sources(std::vector<PromptSource> sources, const NotesRequest& request,
                                            LocalModel& model) {
  const bool summary = request.sources.mode == NotesMode::kSummary;
  if (request.selection.has_value()) {
    // Cutting before the insert drops gathered sources from the tail and keeps the total within
    // kMaxNotesSources. This must precede the prompt, since the insert moves each gathered source
    // up by one number.
    if (sources.size() > kSourcesBesideSelection) sources.resize(kSourcesBesideSelection);
    sources.insert(sources.begin(), *request.selection);
  }
  if (sources.empty()) {
    if (summary) return Error{std::string(kNoteNotSummarizableText)};
    // This comes before the route decision, so the not-found answer does not depend on the model
    // being ready.
    return make_local_answer(kNotFoundSentence);
  }
  // front() relies on the empty list having returned above. With the limit of 200, a text of 199
  // characters stops here and one of 200 goes on.
  if (summary && count_chars(sources.front().text) < kMinSummaryChars) return make_local_answer(kNoteTooShortText);

  const std::string_view system = notes_system_prompt();
  const std::string user = format_sources_block(sources, notes_task_text(request));
  const RouteTask task{.token_estimate = estimate_prompt_tokens(system, user),
                       .kind = summary ? TaskKind::NoteSummary : TaskKind::NotesQuestion};
  const RouteDecision first = decide_route(
      task,
      RouteLocal{.context_tokens = model.context_tokens(), .ready = model.ready(), .vision = false, .rejected = false},
      request.cloud, AiUse::Enabled);
  // Must be tested before the general case below, which would otherwise turn it into a blocked
  // answer instead of an error.
  if (first.route_status == RouteStatus::AiOff) return Error{std::string(kAiOffText)};
  if (first.route_status != RouteStatus::Allowed) {
    return make_blocked_notes_answer(first.reason,
                                     blocked_denial(first.route_status).value_or(CloudDenial::NoCloudKey));
  }

  NotesConversation conversation(request, sources, model, task);
  conversation.messages = {{LocalRole::kSystem, std::string(system)}, {LocalRole::kUser, user}};
  Result<std::string> reply = conversation.generate(kAnswerTemperature);
  if (!reply.has_value()) {
    if (conversation.no_cloud_configured()) {
      return make_blocked_notes_answer(LocalReason::LocalUnavailable, CloudDenial::NoCloudKey);
    }
    return reply.error();
  }
  std::string answer = clean_model_output(*reply);
  AnswerCheck check = conversation.check(answer);
  if (check.problems.empty()) return accepted_answer(answer, check, false, sources, request.general);

  // The answer is copied, not moved, because it is still needed if the retry fails. The model now
  // sees system, user, its cleaned answer and the correction, in that order.
  conversation.messages.push_back({LocalRole::kAssistant, answer});
  conversation.messages.push_back({LocalRole::kUser, correction_for(check)});
  Result<std::string> retry = conversation.generate(kRetryTemperature);
  if (!retry.has_value()) {
    if (conversation.no_cloud_configured()) {
      return make_blocked_notes_answer(LocalReason::LocalUnavailable, CloudDenial::NoCloudKey);
    }
    // Findings other than the refusal stay and are shown with the answer. retried is false because
    // the text is still the first one.
    auto [kept, kept_check] = strip_refusal_when_answered(std::move(answer), std::move(check));
    return accepted_answer(kept, kept_check, false, sources, request.general);
  }
  std::string second = clean_model_output(*retry);
  AnswerCheck second_check = conversation.check(second);
  // Stripping comes before the test below, so a retry whose only finding was the refusal has no
  // problems left and is accepted.
  auto [answer2, check2] = strip_refusal_when_answered(std::move(second), std::move(second_check));
  // Missing citations alone pass; missing citations together with an unbacked number lead to a new
  // decision. Unless that gives NoCloud, the answer is still returned with its problems listed.
  if (!check2.problems.empty() && !has_only(check2, AnswerProblemKind::kNoCitations)) {
    const RouteDecision again = conversation.decide_after_rejection();
    if (again.route_status == RouteStatus::NoCloud) {
      return make_blocked_notes_answer(again.reason, CloudDenial::NoCloudKey);
    }
  }
  return accepted_answer(answer2, check2, true, sources, request.general);
}

}  // namespace cairn::assistant
