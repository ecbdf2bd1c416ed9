#pragma once

// Text tools for the local model's answers: the "Almen viden:" section that separates general
// knowledge from what the notes say, sentences, the refusal sentence by which the model says that the
// notes hold no answer, and repetition. The answer check is built from them, and the ask road uses
// them on their own. Pure functions; any thread may call them.
//
// "White space" is Unicode White_Space, "lower-cased" is full Unicode lower-casing, and a "word" is a
// piece between runs of white space, unless a function says otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::assistant {

// An answer split at its "Almen viden:" line. Both parts are views into the answer, trimmed.
struct AnswerSections {
  std::string_view notes;
  std::optional<std::string_view> general;  // absent when there is no such line or nothing follows it
};

// The first line whose text, after leading white space and any "#", "*", "-" and "•", begins with
// "Almen viden:" in any letter case starts the general part: the notes part is everything before
// that line; the general part is everything after the marker, over all following lines. Without such
// a line the whole answer is the notes part.
AnswerSections split_general_section(std::string_view answer);

// The sentences of a text, trimmed, as views into it. A sentence ends after ".", "!" or "?" followed
// by white space or at the end of the text ("3.5", "side.[1]" and "v.2" end none). Citation marks
// ("[" digits "]") after a sentence end, separated from it only by white space, stay with the
// sentence they support: "Det er sandt. [1] [2] Næste." gives "Det er sandt. [1] [2]" and "Næste.".
std::vector<std::string_view> split_sentences(std::string_view text);

// A sentence (after leading white space and any "-", "*", "•") that begins with "det kan jeg",
// "jeg kan", "jeg kunne" or "det kunne jeg", lower-cased, says "ikke finde" and "i dine noter", and
// has at most 12 words. Longer sentences that say so are reasoning about the notes, not a refusal.
bool is_refusal_sentence(std::string_view sentence);

// True when, over the sentences of every line, one sentence is a refusal and another one that is not
// a refusal carries a citation mark "[n]": the model answered from the notes and refused at once.
bool answers_and_refuses(std::string_view text);

// A short answer (at most 12 words) that says, lower-cased, "ikke finde" or "ikke fundet" and does
// not also answer with a cited sentence.
bool is_not_found_answer(std::string_view text);

// The text with every refusal sentence removed: line by line (a "\r" before the line break goes),
// the sentences that remain joined by one blank, lines left empty dropped, the rest joined by "\n".
// When nothing remains the answer is the not-found sentence itself.
std::string remove_refusal_sentences(std::string_view text);

// Whether a text goes round in circles: of its lower-cased words (punctuation attached), with at
// least 24 words, some run of 12 consecutive words occurs three times; or, with at least 30 words,
// fewer than one word in five is distinct.
bool is_repetitive(std::string_view text);

}  // namespace cairn::assistant
