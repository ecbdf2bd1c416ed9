/*
 * Holds answers against their numbered sources and pins the Danish sentences that describe what is
 * wrong with them. check_answer returns an ordered list of AnswerProblem values plus the flags
 * cites and not_found, and describe_problem turns one such value into a sentence. The CheckAnswer
 * tables run through expect_checks, which compares the complete list, so an extra problem or a
 * changed order fails a case just as a lacking one does. An answer meant to test one rule
 * therefore has to satisfy the others, which is why so many carry a [1]. check_general_answer
 * takes no sources and has its own table.
 */
#include "assistant/answer_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/messages.h"

namespace cairn::assistant {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stay above the one opened below. Without it a failed comparison would
// show a problem as raw bytes.
inline void PrintTo(const AnswerProblem& problem, std::ostream* out) {
  *out << "{kind " << static_cast<int>(problem.kind) << ", text \"" << problem.text << "\", n " << problem.source_number
       << "}";
}

namespace {

using P = AnswerProblem;

TEST(AnswerMessages, FixedTextsAreByteExact) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
    // Size in UTF-8 bytes, not letters: the last text has 67 characters but 68 bytes, because å
    // takes two. Comparing the strings alone would still succeed if both literals were stored in
    // some other encoding; the count would not.
    std::size_t bytes;
  };
  const Case cases[] = {
      {"not-found sentence", kNotFoundSentence, "Det kan jeg ikke finde i dine noter.", 36},
      {"empty", kEmptyAnswerText, "Svaret var tomt.", 16},
      {"repeats", kRepeatingAnswerText, "Svaret gentager sig selv.", 25},
      {"no citations", kNoCitationsText, "Svaret henviser ikke til kilderne med [1], [2].", 47},
      {"answered and refused", kAnsweredAndRefusedText,
       "Svaret både svarede og sagde \"Det kan jeg ikke finde i dine noter.\"", 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(c.text.size(), c.bytes);
  }
}

// The expected sentences for problems without a value are the same as the fixed texts tested
// above, so a change of wording has to be made in both tables.
TEST(DescribeProblem, GivesOneDanishTextPerKind) {
  struct Case {
    std::string_view name;
    AnswerProblem problem;
    std::string_view expected;
    std::size_t bytes;
  };
  // The cut after 60 characters falls inside the word "af", so the message ends in "a" and no
  // ellipsis is added. The sentence around a quotation takes 38 bytes and the kept part 61, since
  // ø counts twice: 99 in total.
  const std::string long_quote = "Referatet fra mødet i marts siger at budgettet er godkendt af bestyrelsen";  // 73
  // Seventy letters of two bytes each tell a cut by characters from a cut by bytes. Sixty letters
  // give 38 + 120 = 158 bytes; cutting at 60 bytes would leave thirty letters and 98 bytes.
  std::string seventy_ae;
  for (int i = 0; i < 70; ++i) seventy_ae += "\u00e6";
  const Case cases[] = {
      {"empty", P::empty_answer(), "Svaret var tomt.", 16},
      {"repeats", P::repeats(), "Svaret gentager sig selv.", 25},
      {"number", P::unbacked_number("40"), "Tallet 40 står ikke i dine noter.", 34},
      {"short quote", P::unbacked_quote("abc"), "Et citat står ikke i dine noter: «abc»", 41},
      {"quote cut to sixty characters", P::unbacked_quote(long_quote),
       "Et citat står ikke i dine noter: «Referatet fra mødet i marts siger at budgettet er godkendt a»", 99},
      {"quote cut by characters, not bytes", P::unbacked_quote(seventy_ae),
       "Et citat står ikke i dine noter: «"
       "ææææææææææææææææææææææææææææææææææææææææææææææææææææææææææææ»",
       158},
      {"bad citation", P::bad_citation(3), "Svaret henviser til en kilde, der ikke findes: [3].", 51},
      {"guess", P::guess("jeg tror"), "Svaret gætter (\"jeg tror\") i stedet for at holde sig til noterne.", 66},
      {"no citations", P::no_citations(), "Svaret henviser ikke til kilderne med [1], [2].", 47},
      {"answered and refused", P::answered_and_refused(),
       "Svaret både svarede og sagde \"Det kan jeg ikke finde i dine noter.\"", 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = describe_problem(c.problem);
    EXPECT_EQ(message, c.expected);
    EXPECT_EQ(message.size(), c.bytes);
  }
}

TEST(DescribeProblems, KeepsTheOrder) {
  // The problems are given in an order check_answer does not need to produce, so sorting them by
  // kind or merging them would show up here.
  const std::vector<AnswerProblem> problems = {P::bad_citation(12), P::empty_answer()};
  EXPECT_EQ(describe_problems(problems),
            (std::vector<std::string>{"Svaret henviser til en kilde, der ikke findes: [12].", "Svaret var tomt."}));
  EXPECT_TRUE(describe_problems({}).empty());
}

// Most answers cite the one source they are checked against, with citations required.
struct CheckCase {
  // The cases use designated initializers, which must follow the order of declaration, so moving a
  // field here breaks the tables that name it.
  std::string_view name;
  std::string answer;
  // Contains no digits, so a number of two or more digits in an answer has no backing unless the
  // case brings its own sources or extra text.
  std::vector<std::string> sources = {"Mødet er tirsdag."};
  std::optional<std::string_view> extra_text = std::nullopt;
  CitationRule citations = CitationRule::kRequired;
  std::vector<AnswerProblem> problems = {};
  // True once one existing source is cited, even beside a mark that points nowhere: "Se [3] og [3]
  // og [1]." cites with two sources, "Se [3]." does not.
  bool cites = true;
  bool not_found = false;
};

void expect_checks(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AnswerCheck check = check_answer(c.answer, c.sources, c.extra_text, c.citations);
    EXPECT_EQ(check.problems, c.problems);
    EXPECT_EQ(check.cites, c.cites);
    EXPECT_EQ(check.not_found, c.not_found);
  }
}

// The part before "Almen viden:" is judged as the notes part. If nothing precedes the heading
// there is no problem, even with citations required; if a lone dash precedes it, that part exists
// but has no letters and counts as empty. The number and the guess after the heading go unreported
// in the last case.
TEST(CheckAnswer, EmptinessAndTheGeneralSection) {
  expect_checks({
      {.name = "empty answer", .answer = "", .problems = {P::empty_answer()}, .cites = false},
      {.name = "only punctuation", .answer = " ?! \u2026 ", .problems = {P::empty_answer()}, .cites = false},
      {.name = "only a general section", .answer = "Almen viden: Vand koger ved 100 grader.", .cites = false},
      {.name = "a notes part without letters beside a general section",
       .answer = "\u2014\nAlmen viden: Vand koger.",
       .problems = {P::empty_answer()},
       .cites = false},
      {.name = "the general section is not checked",
       .answer = "Mødet er tirsdag [1].\nAlmen viden: Vand koger formentlig ved 100 grader."},
  });
}

TEST(CheckAnswer, Citations) {
  // Sources are numbered from 1, so with two of them both [0] and [3] point nowhere. A bad mark
  // does not meet the demand for a citation, which is why "Se [3]." yields two problems. With an
  // empty source list that demand falls away.
  const std::vector<std::string> two = {"En.", "To."};
  expect_checks({
      {.name = "missing source, citations required",
       .answer = "Se [3].",
       .sources = two,
       .problems = {P::bad_citation(3), P::no_citations()},
       .cites = false},
      {.name = "missing source reported once",
       .answer = "Se [3] og [3] og [1].",
       .sources = two,
       .citations = CitationRule::kOptional,
       .problems = {P::bad_citation(3)}},
      {.name = "zero is no source", .answer = "Se [0] og [2].", .sources = two, .problems = {P::bad_citation(0)}},
      {.name = "uncited answer, citations required",
       .answer = "Mødet er tirsdag.",
       .problems = {P::no_citations()},
       .cites = false},
      {.name = "uncited answer, citations optional",
       .answer = "Mødet er tirsdag.",
       .citations = CitationRule::kOptional,
       .cites = false},
      {.name = "no sources, nothing to cite", .answer = "Mødet er tirsdag.", .sources = {}, .cites = false},
  });
}

// Numbers are compared by value: 1.250 equals 1250, 3,50 equals 3.5, and 25 % equals 0,25. Reports
// use the normalized form, so 7,5 comes back as "7.5", and 55 and 55,0 are reported once. Sums and
// products of source numbers count as backing, 120 + 80 = 200 and 120 * 80 = 9600, but the
// difference 40 does not.
TEST(CheckAnswer, Numbers) {
  // Two years do back their difference: 2020 - 1990 = 30. One less, 29, is accepted as well, as
  // when the later birthday has not yet come round, while 31 is not.
  const std::vector<std::string> years = {"Født 1990.", "Flyttede i 2020."};
  expect_checks({
      {.name = "different spellings of one number",
       .answer = "Budgettet er 1.250 kr. [1], prisen 3,50 kr. [1]",
       .sources = {"Budgettet er 1250 kr. og prisen 3.5 kr."}},
      {.name = "percentage", .answer = "Andelen er 25 % [1].", .sources = {"Andel: 0,25"}},
      {.name = "percentage of a danish eighth", .answer = "Andelen er 12,5 % [1].", .sources = {"Andel: 0,125"}},
      {.name = "year spans", .answer = "Han boede der i 30 år, eller 29 år [1].", .sources = years},
      {.name = "a year span one too long",
       .answer = "Han boede der i 31 år [1].",
       .sources = years,
       .problems = {P::unbacked_number("31")}},
      {.name = "single digits are free", .answer = "Der er 7 punkter [1]."},
      {.name = "a single digit with decimals is not",
       .answer = "Der er 7,5 punkter [1].",
       .problems = {P::unbacked_number("7.5")}},
      {.name = "sum and product but not a short difference",
       .answer = "I alt 200 kr. [1] eller 9600 [2]; forskellen er 40 kr.",
       .sources = {"Pris 120 kr.", "Fragt 80 kr."},
       .problems = {P::unbacked_number("40")}},
      {.name = "an unbacked number once",
       .answer = "Det er 55 og 55,0 igen [1].",
       .problems = {P::unbacked_number("55")}},
      {.name = "numbers of the caller's text",
       .answer = "Du spurgte om 2025 [1].",
       .extra_text = "Hvad skete der i 2025?"},
      {.name = "citation marks are no numbers",
       .answer = "Se [12].",
       .sources = std::vector<std::string>(12, "Kilde.")},
  });
}

// A quotation is looked up in the sources when it has five words, or with fewer words when it is
// long enough: four words pass unexamined at 25 characters and are examined at 30. The lookup
// disregards case, commas and doubled spaces but keeps word boundaries, so "tirs" does not match
// "tirsdag". The empty pair of straight quotes must consume both marks, or its second mark would
// open a quotation running to the third.
TEST(CheckAnswer, Quotations) {
  // Counted from after the opening mark, the closing one is character 400 here and 401 in the next
  // string, just out of reach. The reported problem carries the full 399 letters; shortening to
  // sixty is left to describe_problem.
  const std::string closing_at_400 = "«" + std::string(399, 'x') + "» [1]";
  const std::string closing_at_401 = "«" + std::string(400, 'x') + "» [1]";
  expect_checks({
      {.name = "four words of 25 characters are not examined", .answer = "Der stod «Projektet blev udsat igen» [1]."},
      {.name = "four words of 30 characters are",
       .answer = "Der stod «Projektet blev udsat igen!!!!!» [1].",
       .problems = {P::unbacked_quote("Projektet blev udsat igen!!!!!")}},
      {.name = "five words found word for word",
       .answer = "Der står «Mødet blev flyttet til tirsdag» [1].",
       .sources = {"Mødet blev flyttet til tirsdag efter aftale."}},
      {.name = "found after normalization",
       .answer = "Der står \u201Cmødet BLEV flyttet, til  tirsdag\u201D [1].",
       .sources = {"Mødet blev flyttet til tirsdag efter aftale."}},
      {.name = "five words not in the source",
       .answer = "Der står «Mødet blev flyttet til onsdag» [1].",
       .sources = {"Mødet blev flyttet til tirsdag efter aftale."},
       .problems = {P::unbacked_quote("Mødet blev flyttet til onsdag")}},
      {.name = "whole words only",
       .answer = "Der står «Mødet blev flyttet til tirs» [1].",
       .sources = {"Mødet blev flyttet til tirsdag efter aftale."},
       .problems = {P::unbacked_quote("Mødet blev flyttet til tirs")}},
      {.name = "low opening closes with either high mark",
       .answer = "\u201EEt to tre fire fem\u201C og \u201Eseks syv otte ni ti\u201D [1]",
       .problems = {P::unbacked_quote("Et to tre fire fem"), P::unbacked_quote("seks syv otte ni ti")}},
      {.name = "reversed guillemets",
       .answer = "»Et to tre fire fem« [1]",
       .problems = {P::unbacked_quote("Et to tre fire fem")}},
      {.name = "straight quotes, trimmed",
       .answer = "\"  Et to tre fire fem \" [1]",
       .problems = {P::unbacked_quote("Et to tre fire fem")}},
      {.name = "an empty quotation uses up its marks", .answer = "\"\" Et to tre fire fem \" [1]"},
      {.name = "closing mark as the 400th character",
       .answer = closing_at_400,
       .problems = {P::unbacked_quote(std::string(399, 'x'))}},
      {.name = "closing mark as the 401st character", .answer = closing_at_401},
      {.name = "an opening mark without a close is ignored", .answer = "«Et to tre fire fem [1]"},
  });
}

// One guess at most is reported for an answer, in the lower-case spelling of the phrase list, so
// "JEG TROR" comes back as "jeg tror". A phrase that a source uses itself is skipped and the
// search goes on, and "formentligt" does not count as "formentlig".
TEST(CheckAnswer, GuessingPhrases) {
  expect_checks({
      {.name = "a guess", .answer = "Mødet er formentlig tirsdag [1].", .problems = {P::guess("formentlig")}},
      {.name = "upper case", .answer = "JEG TROR mødet er tirsdag [1].", .problems = {P::guess("jeg tror")}},
      {.name = "only the first phrase of the list",
       .answer = "Sandsynligvis tirsdag, muligvis onsdag [1].",
       .problems = {P::guess("sandsynligvis")}},
      {.name = "a phrase the source uses is allowed, the next one is tried",
       .answer = "Det er muligvis tirsdag, jeg tror onsdag [1].",
       .sources = {"Muligvis tirsdag."},
       .problems = {P::guess("jeg tror")}},
      {.name = "whole words only", .answer = "Mødet er formentligt tirsdag [1]."},
  });
  // Tries each phrase alone in an otherwise faultless, cited sentence, so a phrase dropped from
  // the checker's list is named by the trace.
  const std::string_view phrases[] = {"kan antages", "antageligvis", "formentlig",  "sandsynligvis",
                                      "muligvis",    "jeg gætter",   "jeg antager", "jeg tror"};
  const std::vector<std::string> sources = {"Mødet er tirsdag."};
  for (std::string_view phrase : phrases) {
    SCOPED_TRACE(phrase);
    const AnswerCheck check = check_answer("Svaret er " + std::string(phrase) + " tirsdag [1].", sources, std::nullopt,
                                           CitationRule::kRequired);
    // Comparing with a list of exactly one problem also shows that the sentence around the phrase
    // sets off no other rule.
    EXPECT_EQ(check.problems, std::vector<AnswerProblem>{P::guess(std::string(phrase))});
  }
}

// A refusal is recognized with other words inside it, as the 2030 case shows, and then numbers,
// guesses and the demand for citations are passed over, though a mark without a source is still
// reported. If the answer also makes a cited statement, not_found stays false and the
// contradiction itself becomes the problem. Repeated runs may overlap: 24 alternating words hold
// the same twelve-word run from words 1, 3, 5 and on. The 23-word answer also holds one run more
// than three times, so there the length decides.
TEST(CheckAnswer, RefusalsAndRepetition) {
  expect_checks({
      {.name = "the not-found sentence",
       .answer = "Det kan jeg ikke finde i dine noter.",
       .cites = false,
       .not_found = true},
      {.name = "a not-found answer is not checked further",
       .answer = "Jeg kan ikke finde 2030 i dine noter, formentlig.",
       .cites = false,
       .not_found = true},
      {.name = "a not-found answer still reports missing sources",
       .answer = "Det kan jeg ikke finde i dine noter [5].",
       .problems = {P::bad_citation(5)},
       .cites = false,
       .not_found = true},
      {.name = "answered and refused",
       .answer = "Mødet er tirsdag [1]. Det kan jeg ikke finde i dine noter.",
       .problems = {P::answered_and_refused()}},
      {.name = "a run of twelve words three times",
       .answer = "ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej [1]",
       .problems = {P::repeats()}},
      {.name = "23 words are too few to repeat",
       .answer = "ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja [1]"},
  });
}

// In the first case one bad citation and five numbers fill the six places, so the guess and the
// lacking citation are dropped. A list of six may therefore be incomplete, while cites still tells
// the truth. The second case has exactly six problems and shows the order: repetition, bad
// citations, numbers in the order of the text, and the lacking citation last.
TEST(CheckAnswer, KeepsTheFirstSixProblemsInStepOrder) {
  expect_checks({
      {.name = "eight problems",
       .answer = "Se [4]. Tallene 11, 12, 13, 14, 15 er formentlig rigtige.",
       .problems = {P::bad_citation(4), P::unbacked_number("11"), P::unbacked_number("12"), P::unbacked_number("13"),
                    P::unbacked_number("14"), P::unbacked_number("15")},
       .cites = false},
      {.name = "repetition comes first",
       .answer = "[9] 10 ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja 11 12",
       .problems = {P::repeats(), P::bad_citation(9), P::unbacked_number("10"), P::unbacked_number("11"),
                    P::unbacked_number("12"), P::no_citations()},
       .cites = false},
  });
}

// With no sources to compare against, 100, "formentlig" and [7] all pass. "Almen viden:" is not
// treated as a heading here but as ordinary text with letters, so it is not empty.
TEST(CheckGeneralAnswer, TestsOnlyEmptinessAndRepetition) {
  struct Case {
    std::string_view name;
    std::string_view answer;
    std::vector<AnswerProblem> problems;
  };
  const Case cases[] = {
      {"empty", "", {P::empty_answer()}},
      {"only punctuation and white space", "  ... \n ", {P::empty_answer()}},
      {"repeats",
       "ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej ja nej",
       {P::repeats()}},
      {"numbers, guesses and citations are not examined", "Vand koger formentlig ved 100 grader [7].", {}},
      {"a general section is just text", "Almen viden:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnswerCheck check = check_general_answer(c.answer);
    EXPECT_EQ(check.problems, c.problems);
    // Both flags stay false even for the answer containing [7], because there is no source a mark
    // could refer to.
    EXPECT_FALSE(check.cites);
    EXPECT_FALSE(check.not_found);
  }
}

}  // namespace
}  // namespace cairn::assistant
