/*
 * Pins how an answer text is cut into sections and sentences, and how refusals, not-found answers
 * and repetition are recognised in it. The rules lean on one another: a citation after a full stop
 * belongs to the sentence before it, which decides whether a refusal stands beside a cited answer,
 * and dropping refusals works sentence by sentence within a line. The yes-or-no checks share one
 * row type and one loop, while the functions that return text have tables of their own. The Danish
 * phrases in the rows are part of the behaviour under test.
 */
#include "assistant/answer_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::assistant {
namespace {

// Both views are non-owning, so a text built at run time needs a named string that outlives the
// loop, as in the repetition test.
struct TextCase {
  std::string_view name;
  std::string_view text;
  bool expected;
};

// Takes a plain function pointer, so a predicate with another signature or a capturing lambda does
// not fit.
void expect_all(const std::vector<TextCase>& cases, bool (*test)(std::string_view)) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test(c.text), c.expected);
  }
}

// The marker has to open a line, but white space, list marks, heading marks and asterisks may come
// before it, and letter case is ignored. Both parts are trimmed. Text after the colon is kept as
// it stands, so the closing asterisks of a bold marker end up in the general part.
TEST(SplitGeneralSection, SplitsAtTheFirstAlmenVidenLine) {
  struct Case {
    std::string_view name;
    std::string_view answer;
    std::string_view notes;
    // Empty both when there is no marker and when nothing but white space follows one; in the
    // second case the marker line is still cut from the notes.
    std::optional<std::string_view> general;
  };
  const Case cases[] = {
      {"no marker", "  Mødet er tirsdag [1].  \n", "Mødet er tirsdag [1].", std::nullopt},
      {"marker line", "Mødet er tirsdag [1].\nAlmen viden: Solen er en stjerne.\nDen er varm.", "Mødet er tirsdag [1].",
       "Solen er en stjerne.\nDen er varm."},
      {"any letter case after list marks", "Svar [1].\n - \u2022 **ALMEN viden:**   Vand koger.", "Svar [1].",
       "**   Vand koger."},
      {"heading marks", "Svar [1].\n## Almen viden:\nVand koger ved 100 grader.", "Svar [1].",
       "Vand koger ved 100 grader."},
      {"marker on the first line", "Almen viden: Noget.", "", "Noget."},
      {"marker after unicode white space", "\u00a0Almen viden: B", "", "B"},
      {"nothing after the marker", "Svar [1].\nAlmen viden:   \n ", "Svar [1].", std::nullopt},
      {"marker inside a line", "Se Almen viden: x", "Se Almen viden: x", std::nullopt},
      {"a longer word is no marker", "- Almen videnskab: x", "- Almen videnskab: x", std::nullopt},
      {"only the first marker splits", "A\nAlmen viden: B\nAlmen viden: C", "A", "B\nAlmen viden: C"},
      {"windows line ends", "Svar.\r\nAlmen viden: B\r\n", "Svar.", "B"},
      {"empty answer", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnswerSections sections = split_general_section(c.answer);
    EXPECT_EQ(sections.notes, c.notes);
    EXPECT_EQ(sections.general, c.general);
  }
}

// A terminator ends a sentence when white space or the end of the text follows, so 3.5 stays whole
// while the abbreviation "kr." does split. Brackets holding digits are then pulled back to the
// finished sentence, whatever their length here: "A. [12345] B." gives "A. [12345]" and "B.". In
// "Se side.[1] Slut" the point is followed by a bracket, so nothing is split.
TEST(SplitSentences, EndsAtTerminatorsBeforeWhiteSpaceAndKeepsCitationsWithTheirSentence) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"citations follow their sentence", "Det er sandt. [1] [2] Næste.", {"Det er sandt. [1] [2]", "Næste."}},
      {"all three terminators", "Hvad? Ja! Nej.", {"Hvad?", "Ja!", "Nej."}},
      {"decimal point ends nothing", "Prisen er 3.5 kr. i dag", {"Prisen er 3.5 kr.", "i dag"}},
      {"terminator before a bracket ends nothing", "Se side.[1] Slut", {"Se side.[1] Slut"}},
      {"unicode white space after a terminator", "En.\u00a0To.", {"En.", "To."}},
      {"line break after a terminator", "Linje et.\nLinje to", {"Linje et.", "Linje to"}},
      {"terminator run", "Hvad?! Ja", {"Hvad?!", "Ja"}},
      {"long citation marks are taken too", "A. [12345] B.", {"A. [12345]", "B."}},
      {"a bracket without digits stays with the next sentence", "A. [x] B.", {"A.", "[x] B."}},
      {"white space at the end", "Slut.   ", {"Slut."}},
      {"white space only", "  \n ", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_sentences(c.text), c.expected);
  }
}

// Four conditions must hold together: one of the known openings, "ikke finde", "i dine noter" and
// at most twelve words. Each false row breaks just one of them, so a failure points at the rule
// that changed. A leading bullet does not hide the opening.
TEST(IsRefusalSentence, NeedsAnOpeningBothPhrasesAndAShortSentence) {
  expect_all(
      {
          {"the not-found sentence", "Det kan jeg ikke finde i dine noter.", true},
          {"dash bullet", "- Jeg kan ikke finde det i dine noter.", true},
          {"round bullet", "\u2022 Jeg kunne ikke finde svaret i dine noter.", true},
          {"fourth opening", "Det kunne jeg ikke finde i dine noter.", true},
          {"upper case", "DET KAN JEG IKKE FINDE I DINE NOTER.", true},
          {"twelve words", "Jeg kan desværre ikke finde noget om det emne i dine noter.", true},
          {"thirteen words", "Jeg kan desværre slet ikke finde noget om det emne i dine noter.", false},
          {"other opening", "Desværre kan jeg ikke finde det i dine noter.", false},
          {"without ikke finde", "Jeg kan ikke se det i dine noter.", false},
          {"without i dine noter", "Det kan jeg ikke finde.", false},
      },
      is_refusal_sentence);
}

// The citation has to sit in a sentence other than the refusal. In the row where [1] follows the
// refusal, sentence splitting attaches it there, which leaves the first sentence uncited.
TEST(AnswersAndRefuses, NeedsARefusalAndAnotherCitedSentence) {
  expect_all(
      {
          {"cited answer then refusal", "Mødet er tirsdag [1]. Det kan jeg ikke finde i dine noter.", true},
          {"refusal and cited answer on separate lines", "Det kan jeg ikke finde i dine noter.\nMødet er tirsdag [1]",
           true},
          {"refusal alone", "Det kan jeg ikke finde i dine noter.", false},
          {"cited answer alone", "Mødet er tirsdag [1].", false},
          {"uncited answer and refusal", "Mødet er tirsdag. Det kan jeg ikke finde i dine noter.", false},
          {"the citation belongs to the refusal", "Mødet er tirsdag.\nDet kan jeg ikke finde i dine noter. [1]", false},
          {"four digits are no citation", "Mødet er [1234]. Det kan jeg ikke finde i dine noter.", false},
      },
      answers_and_refuses);
}

// Looser than the refusal check: "ikke fundet" or "ikke finde" is enough, without "i dine noter",
// but the whole answer may have at most twelve words. The "answers as well" row has exactly
// twelve, counting [1], so it is turned down for its cited answer and not for its length.
TEST(IsNotFoundAnswer, IsAShortAnswerThatFindsNothing) {
  expect_all(
      {
          {"the not-found sentence", "Det kan jeg ikke finde i dine noter.", true},
          {"ikke fundet", "Det har jeg ikke fundet.", true},
          {"upper case", "Jeg kunne IKKE FINDE noget.", true},
          {"twelve words", "Jeg kan ikke finde noget om det i noterne, men her er", true},
          {"thirteen words", "Jeg kan ikke finde noget om det i noterne, men her er et", false},
          {"answers as well", "Mødet er tirsdag [1]. Det kan jeg ikke finde i dine noter.", false},
          {"an answer", "Mødet er tirsdag [1].", false},
          {"empty", "", false},
      },
      is_not_found_answer);
}

// Sentences left on a line are joined by one blank, and lines left empty disappear. If nothing
// remains, the standard not-found sentence is returned instead of an empty string. That sentence
// is itself a refusal, so a second pass would give the same text.
TEST(RemoveRefusalSentences, DropsRefusalsLineByLine) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"refusal after the answer", "Mødet er tirsdag [1]. Det kan jeg ikke finde i dine noter.",
       "Mødet er tirsdag [1]."},
      {"only a refusal", "Jeg kan ikke finde det i dine noter.", "Det kan jeg ikke finde i dine noter."},
      {"empty text", "", "Det kan jeg ikke finde i dine noter."},
      {"empty and emptied lines go, sentences are trimmed",
       "Det kan jeg ikke finde i dine noter.\n\nSvar et.  Svar to.\r\n  Tre.  ", "Svar et. Svar to.\nTre."},
      {"list lines stay", "- punkt et\n- punkt to", "- punkt et\n- punkt to"},
      {"refusal in the middle of a line", "Først [1]. Det kan jeg ikke finde i dine noter. Så [2].",
       "Først [1]. Så [2]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remove_refusal_sentences(c.text), c.expected);
  }
}

// The separator is part of the piece, so repeat("ja nej ", 12) makes 24 words.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Two separate rules are at work. From 24 words on, a recurring run of twelve words counts: 24
// alternating words hold 13 such runs, and the same run starts at words 1, 3, 5 and so on. The
// 23-word text repeats just as much and passes for its length alone. From 30 words on, fewer than
// one distinct word in five counts: 5 of 30 is too few, 6 of 30 is exactly a fifth and still
// accepted.
TEST(IsRepetitive, FindsRepeatedRunsAndLowVariety) {
  // Five distinct words in 30 without any run of twelve occurring twice.
  const std::string five_of_thirty = "a b c d e a a b b c c d d e e a a a b b b c c c d d d e e e";
  const std::string six_of_thirty = "a b c d e a a b b c c d d e e a a a b b b c c c d d d e e f";
  const std::string five_of_twenty_nine = "a b c d e a a b b c c d d e e a a a b b b c c c d d d e e";
  const std::string ja_nej_24 = repeat("ja nej ", 12);
  const std::string ja_23 = repeat("ja ", 23);
  const std::string ja_24 = repeat("ja ", 24);
  const std::string ja_mixed_case_24 = repeat("Ja JA ", 12);
  const std::string ja_comma_24 = repeat("ja ja, ", 12);
  // Exactly 30 words, 29 of them distinct as only "til" recurs, so both rules apply to this text
  // and neither fires.
  const std::string varied =
      "Mødet om budgettet blev flyttet fra tirsdag til onsdag, fordi økonomichefen var syg og revisoren "
      "først kunne komme senere på ugen; referatet sendes ud bagefter til alle deltagere. Husk det.";
  expect_all(
      {
          {"a run of twelve three times", ja_nej_24, true},
          {"too few words", ja_23, false},
          {"the same word 24 times", ja_24, true},
          {"words are compared lower-cased", ja_mixed_case_24, true},
          {"punctuation stays attached", ja_comma_24, true},
          {"five distinct words in thirty", five_of_thirty, true},
          {"six distinct words in thirty is one in five", six_of_thirty, false},
          {"variety needs thirty words", five_of_twenty_nine, false},
          {"ordinary text", varied, false},
      },
      is_repetitive);
}

}  // namespace
}  // namespace cairn::assistant
