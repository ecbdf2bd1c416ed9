/*
 * Checks the text helpers that prepare a question for phrase matching: normalize_question reduces
 * text to lower-case letters and digits with single blanks between words, and the phrase functions
 * then compare whole words in such text. The tables feed each function directly, and the case name
 * is traced when a row fails.
 */
#include "assistant/normalize.h"

#include <gtest/gtest.h>

#include <string_view>

namespace cairn::assistant {
namespace {

struct TextCase {
  std::string_view name;
  std::string_view input;
  std::string_view expected;
};

struct PhraseCase {
  std::string_view name;
  std::string_view text;
  std::string_view phrase;
  bool expected;
};

TEST(NormalizeQuestion, KeepsLowerCaseLettersAndDigitsJoinedBySingleBlanks) {
  // A run of anything but letters and numbers becomes one blank, and none is left at the ends:
  // "Møde 12.03.2024 kl. 9" gives "møde 12 03 2024 kl 9". The ill-formed literal is split after
  // \xff because the following "cd" would otherwise be read as more hex digits.
  const TextCase cases[] = {
      {"question mark dropped", "Hvad skrev jeg om budgettet?", "hvad skrev jeg om budgettet"},
      {"double blank and capitals", "Opsummér  mine NOTER!", "opsummér mine noter"},
      {"punctuation only", "?!", ""},
      {"empty", "", ""},
      {"white space only", " \t\n\u00a0\u3000", ""},
      {"danish capitals", "ÆBLER, ØL OG ÅEN", "æbler øl og åen"},
      {"accent kept", "OPSUMMÉR", "opsummér"},
      {"digits kept", "Møde 12.03.2024 kl. 9", "møde 12 03 2024 kl 9"},
      {"hyphen and apostrophe separate", "note-app'en", "note app en"},
      {"line breaks, tabs and controls separate", "\r\nen\ttil\x01to\u0085tre\u2028", "en til to tre"},
      {"symbols and emoji separate", "2+2=4 🙂 50%", "2 2 4 50"},
      {"other numbers kept", "x² og Ⅻ", "x² og ⅻ"},
      {"full-width letters lowered", "ＮＯＴＥＲ", "ｎｏｔｅｒ"},
      {"first character of a longer mapping", "İstanbul", "istanbul"},
      {"titlecase digraph", "ǅ", "ǆ"},
      {"each character alone, no final form", "ΟΔΟΣ", "οδοσ"},
      {"combining accent is no letter", "opsumme\u0301r", "opsumme r"},
      {"ill-formed byte separates",
       "ab\xff"
       "cd",
       "ab cd"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_question(c.input), c.expected);
  }
}

TEST(PhraseTests, MatchWholeWordsOnly) {
  // A match counts when it is bounded by blanks or the ends of the text. In "noterne og noter" the
  // hit at byte 0 runs on into "ne", so the search must continue to the one at byte 11.
  const PhraseCase contains[] = {
      {"whole text", "mine noter", "mine noter", true},
      {"at the start", "mine noter om katte", "mine noter", true},
      {"in the middle", "hvad står i mine noter om katte", "mine noter", true},
      {"at the end", "hvad står i mine noter", "mine noter", true},
      {"longer last word", "min notesamling", "min note", false},
      {"longer first word", "kmine noter", "mine noter", false},
      {"second occurrence is whole", "noterne og noter", "noter", true},
      {"empty text", "", "noter", false},
  };
  for (const PhraseCase& c : contains) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contains_phrase(c.text, c.phrase), c.expected);
  }
  // The phrase must be the whole text or follow a blank at its end. In the last row the text has 2
  // bytes and the phrase 8, so a start position taken by subtraction would fall below zero.
  const PhraseCase ends[] = {
      {"equal", "flest af", "flest af", true},
      {"ends after a blank", "hvad har jeg flest af", "flest af", true},
      {"ends inside a word", "hvad har jeg mestflest af", "flest af", false},
      {"only inside", "flest af dem", "flest af", false},
      {"phrase longer than text", "af", "flest af", false},
  };
  for (const PhraseCase& c : ends) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equals_or_ends_with_phrase(c.text, c.phrase), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
