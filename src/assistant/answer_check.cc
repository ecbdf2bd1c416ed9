/*
 * Compares an answer with the sources it was given and collects what they do not bear out, then
 * words those findings as messages. check_answer looks only at the notes part of the answer: it
 * tests repetition and citations first, then hands the text to check_against_sources, which
 * appends to the same list. That order matters, because the list is finally cut from its end.
 * Quotations and guessing phrases are compared after the same normalization on both sides.
 */
#include "assistant/answer_check.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "assistant/answer_numbers.h"
#include "assistant/answer_text.h"
#include "assistant/messages.h"
#include "assistant/normalize.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

// Tested in this order; only the first unbacked one is reported.
constexpr std::array<std::string_view, 8> kGuessingPhrases = {
    "kan antages", "antageligvis", "formentlig", "sandsynligvis", "muligvis", "jeg gætter", "jeg antager", "jeg tror",
};

// A closing mark further away than this belongs to something else; the opening one is then a stray.
constexpr std::size_t kMaxQuoteLookaheadChars = 400;

// Short quotations are ordinary wording ("«ja»", a title); only longer ones must be found verbatim.
constexpr std::size_t kMinExaminedQuoteWords = 5;
// Both limits must hold for a quotation to be skipped: a single word of 30 characters is still
// examined.
constexpr std::size_t kMaxUnexaminedQuoteChars = 29;

// Shortens the quotation in the message only; the search in the sources uses its full text.
constexpr std::size_t kQuoteMessageChars = 60;

// decode_next moves `offset` past the character it returns, which is what ends the loop. A text of
// nothing but punctuation gives false and so counts as empty.
bool has_letter_or_digit(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (is_alphanumeric(decode_next(text, offset))) return true;
  }
  return false;
}

// Guillemets pair in either direction, and a low opening mark accepts both curly marks as its end.
bool closes_quote(char32_t opening, char32_t cp) {
  switch (opening) {
    case U'\u00AB':
      return cp == U'\u00BB';
    case U'\u00BB':
      return cp == U'\u00AB';
    case U'\u201C':
      return cp == U'\u201D';
    case U'\u201E':
      return cp == U'\u201C' || cp == U'\u201D';
    case U'"':
      return cp == U'"';
    default:
      return false;
  }
}

// Must list the same marks as the cases of closes_quote; one added only here would never find its
// end.
bool opens_quote(char32_t cp) {
  return cp == U'\u00AB' || cp == U'\u00BB' || cp == U'\u201C' || cp == U'\u201E' || cp == U'"';
}

// The trimmed, non-empty texts between matching quotation marks, left to right.
std::vector<std::string_view> find_quotations(std::string_view text) {
  // The entries are views into `text` and are valid only as long as it is.
  std::vector<std::string_view> quotations;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const char32_t opening = decode_next(text, offset);
    if (!opens_quote(opening)) continue;
    const std::size_t inside = offset;
    std::size_t at = inside;
    // The closing mark itself counts towards the 400, so at most 399 characters can stand between
    // the marks. When none is found, `offset` still stands just after the opening mark, and the
    // scan goes on from there: in `"a «b» c` the stray first mark does not hide the quotation b.
    for (std::size_t seen = 0; at < text.size() && seen < kMaxQuoteLookaheadChars; ++seen) {
      const std::size_t mark = at;
      if (closes_quote(opening, decode_next(text, at))) {
        const std::string_view quotation = trim_white_space(text.substr(inside, mark - inside));
        if (!quotation.empty()) quotations.push_back(quotation);
        // Resuming after the closing mark keeps a straight quote that ended one quotation from
        // opening the next.
        offset = at;
        break;
      }
    }
  }
  return quotations;
}

// Counts separators, so it relies on normalized text having single spaces between words and none
// at the ends: "kan antages" has one space and gives 2.
std::size_t count_normalized_words(std::string_view normalized) {
  if (normalized.empty()) return 0;
  return static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), ' ')) + 1;
}

bool any_contains_phrase(std::span<const std::string> normalized_texts, std::string_view phrase) {
  return std::any_of(normalized_texts.begin(), normalized_texts.end(),
                     [&](const std::string& text) { return contains_phrase(text, phrase); });
}

// The findings that need the sources' contents: numbers, quotations and guessing phrases.
void check_against_sources(std::string_view text, std::span<const std::string> sources,
                           std::optional<std::string_view> extra_text, std::vector<AnswerProblem>& problems) {
  // The extra text can back numbers only; quotations and guessing phrases below are looked up in
  // the sources alone.
  const SourceNumbers source_numbers(sources, extra_text);
  std::unordered_set<std::string> reported_numbers;
  for (std::string& number : extract_numbers(text)) {
    if (source_numbers.backs(number) || reported_numbers.count(number) > 0) continue;
    // The number is copied into the set before the next line moves it away; the two lines cannot
    // be swapped.
    reported_numbers.insert(number);
    problems.push_back(AnswerProblem::unbacked_number(std::move(number)));
  }

  std::vector<std::string> normalized_sources;
  normalized_sources.reserve(sources.size());
  for (const std::string& source : sources) normalized_sources.push_back(normalize_question(source));

  for (std::string_view quotation : find_quotations(text)) {
    const std::string normalized = normalize_question(quotation);
    // Words are counted in the normalized text but characters in the original: "ja det er godt", 4
    // words and 14 characters, is skipped.
    if (count_normalized_words(normalized) < kMinExaminedQuoteWords &&
        count_chars(quotation) <= kMaxUnexaminedQuoteChars) {
      continue;
    }
    if (!any_contains_phrase(normalized_sources, normalized)) {
      problems.push_back(AnswerProblem::unbacked_quote(std::string(quotation)));
    }
  }

  const std::string normalized_text = normalize_question(text);
  for (std::string_view phrase : kGuessingPhrases) {
    // A hedge that a source uses too is not held against the answer, and the search goes on to the
    // next phrase.
    if (contains_phrase(normalized_text, phrase) && !any_contains_phrase(normalized_sources, phrase)) {
      problems.push_back(AnswerProblem::guess(std::string(phrase)));
      break;
    }
  }
}

}  // namespace

AnswerCheck check_answer(std::string_view answer, std::span<const std::string> sources,
                         std::optional<std::string_view> extra_text, CitationRule citations) {
  AnswerCheck check;
  const AnswerSections sections = split_general_section(answer);
  // An answer with only a general section has nothing to compare with the sources and passes. This
  // has to come before the next test, which would report the empty notes part as an empty answer.
  if (sections.notes.empty() && sections.general) return check;
  if (!has_letter_or_digit(sections.notes)) {
    check.problems.push_back(AnswerProblem::empty_answer());
    return check;
  }
  const std::string_view text = sections.notes;

  check.not_found = is_not_found_answer(text);
  const std::vector<std::uint32_t> cited = extract_citation_numbers(text);
  // Citations count from 1: with three sources, 1 to 3 exist, while 0 and 4 are bad.
  auto exists = [&](std::uint32_t n) { return n >= 1 && n <= sources.size(); };
  check.cites = std::any_of(cited.begin(), cited.end(), exists);

  if (is_repetitive(text)) check.problems.push_back(AnswerProblem::repeats());
  std::unordered_set<std::uint32_t> reported_citations;
  for (std::uint32_t n : cited) {
    // insert reports false in `second` for a number already seen, so a missing source cited twice
    // is reported once.
    if (!exists(n) && reported_citations.insert(n).second) check.problems.push_back(AnswerProblem::bad_citation(n));
  }

  // A not-found answer stands on its own; it has no numbers or quotations to back.
  if (!check.not_found) {
    check_against_sources(text, sources, extra_text, check.problems);
    if (answers_and_refuses(text)) check.problems.push_back(AnswerProblem::answered_and_refused());
    // Without sources there is nothing to cite, so even a required citation is not demanded.
    if (citations == CitationRule::kRequired && !sources.empty() && !check.cites) {
      check.problems.push_back(AnswerProblem::no_citations());
    }
  }

  // Keeps the findings added first: a missing citation, added last, is the first to be dropped.
  if (check.problems.size() > kMaxAnswerProblems) check.problems.resize(kMaxAnswerProblems);
  return check;
}

// With no sources to compare, only emptiness and repetition are tested, and at most one of them is
// reported.
AnswerCheck check_general_answer(std::string_view answer) {
  AnswerCheck check;
  const std::string_view text = trim_white_space(answer);
  if (!has_letter_or_digit(text)) {
    check.problems.push_back(AnswerProblem::empty_answer());
  } else if (is_repetitive(text)) {
    check.problems.push_back(AnswerProblem::repeats());
  }
  return check;
}

std::string describe_problem(const AnswerProblem& problem) {
  auto framed = [](std::string_view prefix, std::string_view value, std::string_view suffix) {
    std::string message;
    message.reserve(prefix.size() + value.size() + suffix.size());
    message.append(prefix).append(value).append(suffix);
    return message;
  };
  switch (problem.kind) {
    case AnswerProblemKind::kEmpty:
      return std::string(kEmptyAnswerText);
    case AnswerProblemKind::kRepeats:
      return std::string(kRepeatingAnswerText);
    case AnswerProblemKind::kNumber:
      return framed(kUnbackedNumberPrefix, problem.text, kUnbackedNumberSuffix);
    case AnswerProblemKind::kQuote:
      return framed(kUnbackedQuotePrefix, truncate_chars(problem.text, kQuoteMessageChars), kUnbackedQuoteSuffix);
    case AnswerProblemKind::kBadCitation:
      return framed(kBadCitationPrefix, std::to_string(problem.source_number), kBadCitationSuffix);
    case AnswerProblemKind::kGuess:
      return framed(kGuessPrefix, problem.text, kGuessSuffix);
    case AnswerProblemKind::kNoCitations:
      return std::string(kNoCitationsText);
    case AnswerProblemKind::kAnsweredAndRefused:
      return std::string(kAnsweredAndRefusedText);
  }
  // Reached only when `kind` holds a value outside the cases above.
  return std::string(kEmptyAnswerText);
}

std::vector<std::string> describe_problems(std::span<const AnswerProblem> problems) {
  std::vector<std::string> messages;
  messages.reserve(problems.size());
  for (const AnswerProblem& problem : problems) messages.push_back(describe_problem(problem));
  return messages;
}

}  // namespace cairn::assistant
