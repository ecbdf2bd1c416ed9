/*
 * Sorts a question by comparing its normalized text with fixed phrase lists, and builds and reads
 * the one-word model prompt for questions the rules leave open. The rules form a chain in which
 * the first match wins, so narrower rules stand before broader ones that would also match. Some
 * tests look for a phrase anywhere, others only at the end, and others compare single words. Word
 * lists made here are views into the normalized string, which has to outlive them.
 */
#include "assistant/classifier.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "assistant/classifier_phrases.h"
#include "assistant/normalize.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

// "de", "den" and "det" point back only in questions this short ("hvad er det?"); in longer ones
// they are mostly articles ("hvad er det for en bog som jeg har læst").
constexpr std::size_t kMaxShortQuestionWords = 6;

// The five capitalised words are a contract with kReplyWords. A word changed in only one of the
// two places makes the model's reply read as kUnclassified.
constexpr std::string_view kClassificationSystemPrompt =
    "Du sorterer spørgsmål til en note-app. Svar med præcis ét ord og intet andet: OVERBLIK, STATISTIK, SENESTE, "
    "SPECIFIK eller ALMEN.\n"
    "\n"
    "OVERBLIK: spørgsmål om, hvad brugerens noter samlet set handler om, hvilke emner de dækker, eller en oversigt "
    "over alle noter, fx \"hvad indeholder min notesamling?\".\n"
    "STATISTIK: spørgsmål om antal eller størrelse, fx hvor mange noter der er, hvilken mappe eller hvilket emne der "
    "er størst, hvilke noter der er flest af.\n"
    "SENESTE: spørgsmål om de nyeste eller senest ændrede noter.\n"
    "SPECIFIK: spørgsmål om indholdet af en bestemt note eller et bestemt emne i brugerens noter, fx \"hvornår er "
    "næste møde?\", \"hvad skrev jeg om kedler?\", \"hvilke noter handler om budgettet?\", \"opsummér mine noter om "
    "lovgivning\".\n"
    "ALMEN: spørgsmål eller opgaver, der ikke handler om brugerens noter, fx almen viden, regning eller at skrive en "
    "tekst.";

struct ReplyWord {
  std::string_view word;
  QuestionKind kind;
};

// Written in capitals because the reply is upper-cased before an exact comparison.
constexpr std::array<ReplyWord, 5> kReplyWords = {{
    {"OVERBLIK", QuestionKind::kOverview},
    {"STATISTIK", QuestionKind::kStatistics},
    {"SENESTE", QuestionKind::kLatest},
    {"SPECIFIK", QuestionKind::kSpecific},
    {"ALMEN", QuestionKind::kGeneral},
}};

// Compares whole words, so each inflected form has to be listed by itself: "mappe" does not cover
// "mapper".
bool is_one_of(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool contains_any_phrase(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [text](std::string_view phrase) { return contains_phrase(text, phrase); });
}

bool equals_or_ends_with_any_phrase(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [text](std::string_view phrase) { return equals_or_ends_with_phrase(text, phrase); });
}

// The words of a normalized text, "jeg" included.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs of blanks give no empty words: in "a  b" the second blank yields end equal to start and
  // is skipped. An empty text gives an empty list.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A count decides only without the word "om": "hvor mange noter har jeg om katte" asks for notes
// on a topic, not for a total. A question holding "flest" is about sizes when it names what there
// are most of, or ends with "flest af" ("hvad har jeg flest af").
bool asks_for_statistics(std::string_view t) {
  const bool counts = contains_any_phrase(t, kCountPhrases) && !contains_phrase(t, "om");
  // Tested before the count result is used, so "om" does not cancel it: "hvilken mappe har flest
  // noter om katte" is still about sizes.
  if (contains_phrase(t, "flest")) {
    if (contains_any_phrase(t, kFlestNouns)) return true;
    if (equals_or_ends_with_phrase(t, "flest af")) return true;
  }
  if (counts) return true;
  return contains_any_phrase(t, kMostUsedPhrases);
}

// A writing verb, "om" and a word that names a topic: "skrev om kedler", "handler om budgettet".
bool asks_about_a_topic(std::string_view t) {
  // Dropping "jeg" puts verb and "om" side by side: "hvad skrev jeg om kedler" becomes hvad,
  // skrev, om, kedler and matches at index 1.
  const std::vector<std::string_view> words = question_words(t);
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two words.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    if (is_one_of(words[i], kWritingVerbs) && words[i + 1] == "om" && !is_one_of(words[i + 2], kTopicFillers)) {
      return true;
    }
  }
  return false;
}

bool asks_for_overview(std::string_view t) {
  // The topic word may stand anywhere, but the question must end on the collection: "hvilke temaer
  // er der i mine noter".
  if (contains_any_phrase(t, kTopicWords) && equals_or_ends_with_any_phrase(t, kTopicQuestionEndings)) return true;
  if (contains_any_phrase(t, kOverviewWords) && contains_any_phrase(t, kCollectionNouns)) return true;
  if (asks_what_notes_are_about(t)) return true;
  // Matching at the end keeps narrower questions out: "hvad har jeg skrevet i mappen" contains a
  // listed phrase but goes on after it.
  return equals_or_ends_with_any_phrase(t, kCollectionPhrases);
}

bool is_general_task_normalized(std::string_view t) {
  // For a question of one word find returns npos, and substr then takes the whole text.
  const std::string_view first_word = t.substr(0, t.find(' '));
  if (first_word.empty() || !is_one_of(first_word, kTaskVerbs)) return false;
  return !contains_any_phrase(t, kOwnNotesPhrases);
}

}  // namespace

// The order settles overlaps. "giv mig et overblik over noter om kedler" fits both the topic rule
// and the overview rule, and the earlier topic rule makes it kSpecific. The general task comes
// last, so it only gets what no notes rule claimed.
QuestionKind classify_question(std::string_view question) {
  const std::string t = normalize_question(question);
  if (t.empty()) return QuestionKind::kUnclassified;
  if (contains_any_phrase(t, kLatestPhrases)) return QuestionKind::kLatest;
  if (asks_for_statistics(t)) return QuestionKind::kStatistics;
  if (asks_about_a_topic(t)) return QuestionKind::kSpecific;
  if (asks_for_overview(t)) return QuestionKind::kOverview;
  if (is_general_task_normalized(t)) return QuestionKind::kGeneral;
  return QuestionKind::kUnclassified;
}

std::vector<std::string_view> question_words(std::string_view normalized_text) {
  std::vector<std::string_view> words = split_blanks(normalized_text);
  std::erase(words, std::string_view("jeg"));
  return words;
}

bool asks_what_notes_are_about(std::string_view normalized_text) {
  const std::vector<std::string_view> words = split_blanks(normalized_text);
  const auto handler = std::find_if(words.begin(), words.end(),
                                    [](std::string_view word) { return word == "handler" || word == "omhandler"; });
  // The left test guards the right one: `words.back()` is read only when a word was found, so the
  // list is not empty.
  if (handler == words.end() || words.back() != "om") return false;
  const auto first_between = handler + 1;
  const auto last_word = words.end() - 1;
  // Rejects "hvad handler om", where nothing stands between the verb and the closing "om".
  if (first_between >= last_word) return false;
  bool names_notes = false;
  for (auto word = first_between; word != last_word; ++word) {
    // One word outside the list rejects the question. In "hvad handler mine noter om" the words
    // checked are "mine" and "noter"; both are listed and the second sets the flag. "hvad handler
    // de mest om" passes the list but names no notes, so it is false.
    if (!is_one_of(*word, kHandlerWords)) return false;
    if (*word == "noter" || *word == "noterne") names_notes = true;
  }
  return names_notes;
}

bool is_follow_up_question(std::string_view question) {
  const std::string t = normalize_question(question);
  const std::vector<std::string_view> words = split_blanks(t);
  const bool has_pronoun =
      std::any_of(words.begin(), words.end(), [](std::string_view word) { return is_one_of(word, kFollowUpPronouns); });
  if (has_pronoun) return true;
  // The count includes "jeg", since the words come from split_blanks and not from question_words.
  if (words.empty() || words.size() > kMaxShortQuestionWords) return false;
  return std::any_of(words.begin(), words.end(),
                     [](std::string_view word) { return is_one_of(word, kShortFollowUpPronouns); });
}

bool mentions_note_words(std::string_view question) {
  const std::string t = normalize_question(question);
  const std::vector<std::string_view> words = split_blanks(t);
  return std::any_of(words.begin(), words.end(), [](std::string_view word) {
    // The prefixes take in compounds and inflections such as "notesamling" and "notaterne", so
    // kNoteWords only needs words of other stems.
    return word.starts_with("note") || word.starts_with("notat") || is_one_of(word, kNoteWords);
  });
}

bool is_about_own_notes(std::string_view question) {
  // The temporary normalized string lives until the end of this expression, long enough for the
  // views taken of it.
  return contains_any_phrase(normalize_question(question), kOwnNotesPhrases);
}

bool is_general_task(std::string_view question) { return is_general_task_normalized(normalize_question(question)); }

std::string_view classification_system_prompt() { return kClassificationSystemPrompt; }

ClassificationPrompt build_classification_prompt(std::string_view question) {
  // The question is trimmed but not shortened here; the ask road has already cut it. Ending on
  // "Svar:" leaves the model to supply just the word.
  std::string user = "Spørgsmål: ";
  user.append(trim_white_space(question));
  user.append("\nSvar:");
  return ClassificationPrompt{std::string(kClassificationSystemPrompt), std::move(user)};
}

QuestionKind parse_question_kind(std::string_view reply) {
  const std::string word = to_upper(take_leading_letters(trim_start(reply)));
  for (const ReplyWord& reply_word : kReplyWords) {
    if (word == reply_word.word) return reply_word.kind;
  }
  return QuestionKind::kUnclassified;
}

std::string_view take_leading_letters(std::string_view text) {
  std::size_t offset = 0;
  // Kept apart from `offset`, which decode_next has already moved past the character that ends the
  // run. For "ab1" offset reaches 3 while letters_end stays 2, giving "ab".
  std::size_t letters_end = 0;
  while (offset < text.size()) {
    const char32_t cp = decode_next(text, offset);
    if (!is_alphabetic(cp)) break;
    letters_end = offset;
  }
  return text.substr(0, letters_end);
}

}  // namespace cairn::assistant
