#pragma once

// The assistant's normalized form of a question and the whole-word phrase tests over it.
//
// Every phrase rule of the assistant compares words, not characters: the question is reduced to
// lower-case words made only of letters and digits, separated by single blanks (U+0020), with no
// blank at either end. Phrases are written in the same form, so a phrase test is an exact byte
// comparison on whole words. Accents stay: "opsummér" and "opsummer" are different words.
//
// Pure functions without state; any thread may call them.

#include <string>
#include <string_view>

namespace cairn::assistant {

// Each letter or digit (Unicode Alphabetic or Numeric) becomes the first character of its full
// lower-case mapping, taken for that character alone ("İ" gives "i", "Σ" gives "σ" even at the end
// of a word); every other character (punctuation, symbols, white space, controls, ill-formed bytes)
// separates words. The words are joined with single blanks. A question without any letter or digit
// gives "".
std::string normalize_question(std::string_view question);

// True when " " + text + " " contains " " + phrase + " ": the phrase occurs in the normalized text
// as whole words ("min note" is not found in "min notesamling").
bool contains_phrase(std::string_view text, std::string_view phrase);

// True when the normalized text is the phrase, or ends with a blank followed by the phrase.
bool equals_or_ends_with_phrase(std::string_view text, std::string_view phrase);

}  // namespace cairn::assistant
