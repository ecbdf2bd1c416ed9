#include "assistant/general_path.h"

#include <string>
#include <utility>
#include <vector>

#include "assistant/answer_check.h"
#include "assistant/answer_text.h"
#include "assistant/clean_model_output.h"
#include "assistant/messages.h"
#include "assistant/route.h"
#include "assistant/system_prompts.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

constexpr std::string_view kQuestionLabel = "Spørgsmål: ";
// The correction of a general answer: its problems between these two, joined by single blanks.
constexpr std::string_view kRetryStart = "Dit forrige svar havde et problem: ";
constexpr std::string_view kRetryEnd = " Skriv svaret igen, kort og på dansk.";

std::string build_user_message(std::string_view question, std::string_view general_context) {
  std::string user(general_context);
  user.append(kQuestionLabel).append(trim_white_space(question));
  return user;
}

std::string build_retry_prompt(const std::vector<std::string>& problems) {
  std::string out(kRetryStart);
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(problems[i]);
  }
  out.append(kRetryEnd);
  return out;
}

AssistantAnswer local_answer(std::string text, std::string basis) {
  AssistantAnswer answer;
  answer.tier = "local";
  answer.why = std::string(wire_name(LocalReason::LocalIsEnough));
  answer.answer = std::move(text);
  answer.basis = std::move(basis);
  return answer;
}

}  // namespace

std::optional<AssistantAnswer> answer_general(LocalModel& model, std::string_view question,
                                              std::string_view general_context) {
  if (!model.ready()) return std::nullopt;

  LocalGenerateRequest request{
      .messages = {{LocalRole::kSystem, std::string(general_system_prompt())},
                   {LocalRole::kUser, build_user_message(question, general_context)}},
      .max_tokens = kAnswerMaxTokens,
      .temperature = kAnswerTemperature,
  };
  Result<std::string> first = local_generate(model, request);
  if (!first.has_value()) return std::nullopt;

  std::string answer = clean_model_output(first.value());
  AnswerCheck check = check_general_answer(answer);
  bool retried = false;
  if (!check.problems.empty()) {
    request.messages.push_back({LocalRole::kAssistant, answer});
    request.messages.push_back({LocalRole::kUser, build_retry_prompt(describe_problems(check.problems))});
    request.temperature = kRetryTemperature;
    // A failed retry is no reason to withhold the first answer: it goes out with its problems shown.
    if (Result<std::string> second = local_generate(model, request); second.has_value()) {
      answer = clean_model_output(second.value());
      check = check_general_answer(answer);
      retried = true;
    }
  }

  // The model was told to say exactly the not-found sentence for private matters; whatever words it
  // used, the user sees the one fixed sentence, as from the notes path.
  if (is_not_found_answer(answer)) return local_answer(std::string(kNotFoundSentence), "notes");

  AssistantAnswer result = local_answer(remove_refusal_sentences(answer), "general");
  result.problems = describe_problems(check.problems);
  result.retried = retried;
  result.ai = true;
  return result;
}

}  // namespace cairn::assistant
