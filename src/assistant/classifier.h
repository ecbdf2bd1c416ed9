#pragma once

// The question classifier: which kind of question the ask road has before it answers, decided by
// fixed Danish phrase rules over the normalized question (assistant/normalize.h), and, for a
// question no rule settles, the one-word prompt for the local model with the reader of its reply.
// Also the smaller word tests the ask road uses on their own: a follow-up, a mention of notes, a
// question about the user's own notes, a general writing or arithmetic task.
//
// Functions that take a question normalize it themselves; those documented as taking normalized
// text expect the output of normalize_question. Pure functions without state; any thread may call
// them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::assistant {

// Kept in one byte with these values, which other parts of the assistant store and compare.
enum class QuestionKind : std::uint8_t {
  kOverview = 0,        // what the notes as a whole are about, which topics they cover
  kStatistics = 1,      // counts and sizes: how many notes, the biggest folder or topic
  kLatest = 2,          // the newest or most recently changed notes
  kSpecific = 3,        // the content of a particular note or topic in the notes
  kGeneral = 4,         // not about the notes: general knowledge, arithmetic, writing a text
  kUnclassified = 255,  // no rule decided, or the model's reply was not one of the five words
};

// The rules in order, the first that decides wins: an empty question is kUnclassified; a latest
// phrase anywhere gives kLatest; then the statistics rule, the specific-topic rule ("skrev om
// kedler"), the overview rules, a general task; otherwise kUnclassified.
QuestionKind classify_question(std::string_view question);

// The normalized text split at blanks, every word "jeg" left out, so that "hvad skrev jeg om x"
// reads "hvad skrev om x". The views point into `normalized_text`.
std::vector<std::string_view> question_words(std::string_view normalized_text);

// True for "... handler/omhandler <words> om" where the question ends with "om", the words after the
// first "handler" or "omhandler" are at least one, all of kHandlerWords, and include "noter" or
// "noterne": "hvad handler mine noter om", not "hvad handler bogen om". Takes normalized text.
bool asks_what_notes_are_about(std::string_view normalized_text);

// True when the question points back at the previous exchange: any follow-up pronoun ("hun",
// "dem", "dette"...), or, in a question of one to six words, "de", "den" or "det".
bool is_follow_up_question(std::string_view question);

// True when a word begins with "note" or "notat", or is one of kNoteWords ("tags", "mappe",
// "skrevet"...).
bool mentions_note_words(std::string_view question);

// True when the question holds an own-notes phrase ("mine noter", "jeg har skrevet"...).
bool is_about_own_notes(std::string_view question);

// True when the first word is a task verb ("skriv", "beregn", "oversæt"...) and the question is not
// about the user's own notes: "skriv et digt om havet", not "skriv hvad jeg har skrevet om havet".
bool is_general_task(std::string_view question);

// The texts sent to the local model when no rule decides.
struct ClassificationPrompt {
  std::string system;  // fixed: the five reply words and what each means
  std::string user;    // "Spørgsmål: {question trimmed of white space}\nSvar:"
};

ClassificationPrompt build_classification_prompt(std::string_view question);

// The fixed system text of the classification prompt.
std::string_view classification_system_prompt();

// Reads the model's reply: white space at the start skipped, the run of letters after it taken and
// upper-cased (full Unicode), then compared exactly with OVERBLIK, STATISTIK, SENESTE, SPECIFIK and
// ALMEN. Anything else, an empty run included, is kUnclassified: "Overblik." is kOverview, while
// "1. SENESTE", "OVERBLIKKET" and "Svar: ALMEN" are kUnclassified.
QuestionKind parse_question_kind(std::string_view reply);

// The leading run of Unicode alphabetic characters of `text` (a digit, punctuation, white space or
// an ill-formed byte ends it). The view points into `text`.
std::string_view take_leading_letters(std::string_view text);

}  // namespace cairn::assistant
