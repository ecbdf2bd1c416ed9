#pragma once

// The check every answer of the local model passes before the user sees it. A notes answer must stay
// with its numbered sources: its numbers, longer quotations and guessing phrases must be backed by
// the source texts, its citation marks "[n]" must point at existing sources, it must not repeat
// itself, and it must not answer and refuse at once. A general-knowledge answer is only tested for
// emptiness and repetition. Findings come back as AnswerProblem values with fixed Danish texts, which
// the ask road shows with the answer and sends back to the model for one retry.
//
// Pure functions; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cairn::assistant {

// The kinds of finding, in the order of their tags.
enum class AnswerProblemKind : std::uint8_t {
  kEmpty = 0,               // the notes part holds no letter or digit
  kRepeats = 1,             // the notes part goes round in circles
  kNumber = 2,              // a number the sources do not back
  kQuote = 3,               // a quotation found in no source
  kBadCitation = 4,         // "[n]" without a source n
  kGuess = 5,               // a guessing phrase no source uses
  kNoCitations = 6,         // citations are required and none points at a source
  kAnsweredAndRefused = 7,  // a cited answer that also says the notes hold no answer
};

// One finding. Only the field its kind names carries a value; the others stay empty or 0.
struct AnswerProblem {
  AnswerProblemKind kind = AnswerProblemKind::kEmpty;
  std::string text;                 // kNumber: the normalized number; kQuote: the whole quotation; kGuess: the phrase
  std::uint32_t source_number = 0;  // kBadCitation: the n of "[n]"

  static AnswerProblem empty_answer() { return {AnswerProblemKind::kEmpty, {}, 0}; }
  static AnswerProblem repeats() { return {AnswerProblemKind::kRepeats, {}, 0}; }
  static AnswerProblem unbacked_number(std::string number) {
    return {AnswerProblemKind::kNumber, std::move(number), 0};
  }
  static AnswerProblem unbacked_quote(std::string quote) { return {AnswerProblemKind::kQuote, std::move(quote), 0}; }
  static AnswerProblem bad_citation(std::uint32_t n) { return {AnswerProblemKind::kBadCitation, {}, n}; }
  static AnswerProblem guess(std::string phrase) { return {AnswerProblemKind::kGuess, std::move(phrase), 0}; }
  static AnswerProblem no_citations() { return {AnswerProblemKind::kNoCitations, {}, 0}; }
  static AnswerProblem answered_and_refused() { return {AnswerProblemKind::kAnsweredAndRefused, {}, 0}; }

  bool operator==(const AnswerProblem&) const = default;
};

struct AnswerCheck {
  std::vector<AnswerProblem> problems;  // in the order found, at most kMaxAnswerProblems
  bool cites = false;                   // the notes part cites some existing source "[n]", 1 <= n <= sources
  bool not_found = false;               // the notes part is a not-found answer (is_not_found_answer)

  bool operator==(const AnswerCheck&) const = default;
};

// Later findings are dropped: a retry prompt with more would drown the answer it asks to fix.
inline constexpr std::size_t kMaxAnswerProblems = 6;

// Whether an answer must point at its sources with "[n]".
enum class CitationRule { kOptional, kRequired };

// Checks the notes part of `answer` (the text before an "Almen viden:" line) against `sources`, whose
// position + 1 is the n that "[n]" cites. The numbers of `extra_text`, a text of the caller's own
// such as the question, count as backed as well. In order: emptiness, repetition, citations of
// missing sources (each n once); then, unless the answer is a not-found answer, numbers (each once),
// quotations of five or more words or 30 or more characters, the first unbacked guessing phrase
// ("kan antages", "antageligvis", "formentlig", "sandsynligvis", "muligvis", "jeg gætter",
// "jeg antager", "jeg tror"), answering-and-refusing, and missing citations. An answer that is only an
// "Almen viden:" section has no problems.
AnswerCheck check_answer(std::string_view answer, std::span<const std::string> sources,
                         std::optional<std::string_view> extra_text, CitationRule citations);

// Checks a general-knowledge answer: kEmpty without a letter or digit, else kRepeats when it repeats
// itself. `cites` and `not_found` stay false.
AnswerCheck check_general_answer(std::string_view answer);

// The Danish text of a finding; a quotation is cut to its first 60 characters.
std::string describe_problem(const AnswerProblem& problem);
std::vector<std::string> describe_problems(std::span<const AnswerProblem> problems);

}  // namespace cairn::assistant
