/*
 * Pins both ends of asking a model to sort a question: the exact prompt that goes out and the
 * reading of the one word expected back. The prompt is a fixed system text plus the trimmed
 * question, and the reply is matched by its leading letters against the five labels named in that
 * text. A reply that does not open with a label becomes unclassified rather than a guess.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "assistant/classifier.h"

namespace cairn::assistant {
namespace {

using Kind = QuestionKind;

struct TextCase {
  std::string_view name;
  std::string_view input;
  std::string_view expected;
};

struct KindCase {
  std::string_view name;
  std::string_view question;
  Kind expected;
};

// A raw string, so its line breaks and blank lines are part of the comparison, and reindenting it
// would break the test.
constexpr std::string_view kExpectedSystemPrompt =
    R"prompt(Du sorterer spørgsmål til en note-app. Svar med præcis ét ord og intet andet: OVERBLIK, STATISTIK, SENESTE, SPECIFIK eller ALMEN.

OVERBLIK: spørgsmål om, hvad brugerens noter samlet set handler om, hvilke emner de dækker, eller en oversigt over alle noter, fx "hvad indeholder min notesamling?".
STATISTIK: spørgsmål om antal eller størrelse, fx hvor mange noter der er, hvilken mappe eller hvilket emne der er størst, hvilke noter der er flest af.
SENESTE: spørgsmål om de nyeste eller senest ændrede noter.
SPECIFIK: spørgsmål om indholdet af en bestemt note eller et bestemt emne i brugerens noter, fx "hvornår er næste møde?", "hvad skrev jeg om kedler?", "hvilke noter handler om budgettet?", "opsummér mine noter om lovgivning".
ALMEN: spørgsmål eller opgaver, der ikke handler om brugerens noter, fx almen viden, regning eller at skrive en tekst.)prompt";

TEST(BuildClassificationPrompt, FixedSystemTextAndTrimmedQuestion) {
  const ClassificationPrompt prompt = build_classification_prompt("\u00a0 Hvad skrev jeg om kedler?\n\t");
  EXPECT_EQ(prompt.system, kExpectedSystemPrompt);
  // The size also guards the expected text above: the same edit made in both places would still
  // fail here.
  EXPECT_EQ(prompt.system.size(), 876u);
  EXPECT_EQ(classification_system_prompt(), kExpectedSystemPrompt);
  EXPECT_EQ(prompt.user, "Spørgsmål: Hvad skrev jeg om kedler?\nSvar:");
  // Sizes are in bytes, and ø and å take two each in UTF-8: 13 for the label and blank, 25 for the
  // question, 1 for the line break and 5 for "Svar:".
  EXPECT_EQ(prompt.user.size(), 44u);

  const ClassificationPrompt blank = build_classification_prompt(" \n ");
  EXPECT_EQ(blank.user, "Spørgsmål: \nSvar:");
  EXPECT_EQ(blank.user.size(), 19u);
  // The question is trimmed, not normalized: inner white space and punctuation stay.
  EXPECT_EQ(build_classification_prompt("Hvad  mente\nhun?!").user, "Spørgsmål: Hvad  mente\nhun?!\nSvar:");
}

// White space at the front is skipped, then the whole run of letters must equal a label. A digit
// ends the run, so "statistik2" is read, while "OVERBLIKKET" is a longer word and is not. The long
// s in "ſpecifik" becomes S under Unicode upper-casing.
TEST(ParseQuestionKind, ReadsTheLeadingWordOnly) {
  const KindCase cases[] = {
      {"overblik", "OVERBLIK", Kind::kOverview},
      {"with a full stop", "Overblik.", Kind::kOverview},
      {"with a colon", "STATISTIK:", Kind::kStatistics},
      {"white space around", "  specifik\n", Kind::kSpecific},
      {"unicode white space first", "\u00a0\u3000\tSeneste", Kind::kLatest},
      {"more words after", "Almen viden", Kind::kGeneral},
      {"digit ends the word", "statistik2", Kind::kStatistics},
      {"full upper-casing", "ſpecifik", Kind::kSpecific},
      {"number first", "1. SENESTE", Kind::kUnclassified},
      {"longer word", "OVERBLIKKET", Kind::kUnclassified},
      {"label first", "Svar: ALMEN", Kind::kUnclassified},
      {"accented", "ALMÉN", Kind::kUnclassified},
      {"white space only", " \n ", Kind::kUnclassified},
      {"empty", "", Kind::kUnclassified},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_question_kind(c.question), c.expected);
  }
}

// Letters go by Unicode, so æøå are taken whole. The byte 0xff cannot occur in UTF-8 and ends the
// run like any non-letter. Skipping white space is left to the caller.
TEST(TakeLeadingLetters, StopsAtTheFirstCharacterThatIsNoLetter) {
  const TextCase cases[] = {
      {"digit", "abc1", "abc"},
      {"danish letters", "æøå!", "æøå"},
      {"white space is not skipped", " almen", ""},
      {"ill-formed byte", "ab\xff", "ab"},
      {"all letters", "Seneste", "Seneste"},
      {"empty", "", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take_leading_letters(c.input), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
