/*
 * Checks how a Danish question is sorted into one QuestionKind from its words alone. The tables at
 * the top hold the phrases and words the rules look for; loops set each entry into a carrier
 * sentence and expect the kind that its rule gives. The later tests use hand-written questions
 * where two rules compete, where a rule just misses, or where spelling, case and spacing vary. A
 * question that no rule takes is expected to come back as kUnclassified, so a near miss is as much
 * a part of the contract as a match.
 */
#include "assistant/classifier.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cairn::assistant {
namespace {

using Kind = QuestionKind;

// One row of a question table. The name becomes the trace text that tells rows apart on failure.
// The views point at string literals, which live for the whole run, so rows need no storage of
// their own.
struct KindCase {
  std::string_view name;
  std::string_view question;
  Kind expected;
};

// The vocabulary as the assistant's rules are to read it, written out again here so that a word
// lost or misspelt in the classifier shows up as a question it no longer recognises.
constexpr std::string_view kLatest[] = {"seneste noter",
                                        "nyeste noter",
                                        "senest ændrede noter",
                                        "sidst ændrede noter",
                                        "nyligt ændrede noter",
                                        "seneste note",
                                        "nyeste note",
                                        "sidste note",
                                        "hvad skrev jeg sidst",
                                        "hvad har jeg skrevet sidst",
                                        "hvad skrev jeg senest",
                                        "hvad har jeg skrevet for nylig",
                                        "hvilke noter har jeg lavet for nylig",
                                        "hvilke noter har jeg skrevet for nylig",
                                        "hvilke noter har jeg ændret for nylig",
                                        "hvad har jeg arbejdet på for nylig",
                                        "nye noter",
                                        "hvad har jeg arbejdet på den seneste tid",
                                        "hvad har jeg lavet den seneste tid",
                                        "hvad har jeg skrevet den seneste tid",
                                        "hvad har jeg arbejdet på på det seneste"};
// Counting phrases give statistics as long as the word "om" is absent: "Hvor mange noter har jeg?"
// is a count, while the same question with "om katte" added is left unclassified.
constexpr std::string_view kCount[] = {"hvor mange noter", "hvor mange tegninger",  "hvor mange mapper",
                                       "hvor mange tags",  "hvor mange formelkort", "hvor mange tekstnoter",
                                       "antal noter",      "antallet af noter"};
// A noun from this list gives statistics together with the word "flest", in either order, and an
// "om" in the question does not cancel that. "noterne" and "tekstnoter" are not in the list, and
// cases below rely on their absence.
constexpr std::string_view kFlestNouns[] = {"noter", "mapper",    "mappe", "tags", "tag",
                                            "emner", "tegninger", "typer", "slags"};
// Three of these phrases end in "om", which does not cancel statistics here as it does for a
// count. The last four start at "slags" or "typer", so the word that opens the question does not
// matter.
constexpr std::string_view kMostUsed[] = {"mest brugte tag",
                                          "mest brugte tags",
                                          "hvilke tags bruger jeg mest",
                                          "største mappe",
                                          "hvilken mappe er størst",
                                          "hvad skriver jeg mest om",
                                          "hvad noterer jeg mest om",
                                          "hvilke emner skriver jeg mest om",
                                          "hvilke emner fylder mest",
                                          "hvad fylder mest i mine noter",
                                          "slags noter skriver jeg mest",
                                          "typer noter skriver jeg mest",
                                          "slags noter har jeg flest af",
                                          "slags noter har jeg mest"};
// A topic window is one of these words, then "om", then a word that is not a filler, read after
// "jeg" has been dropped. "noter" counts too, so "mine noter om lovgivning" names a topic. "skriv"
// is absent, which leaves "Skriv om havet" to the task-verb rule.
constexpr std::string_view kWritingVerbs[] = {"noter",   "skrev",   "noterne", "notater",  "handler",  "skrevet",
                                              "noteret", "skriver", "noterer", "noterede", "omhandler"};
// Words that may follow "om" without naming a topic. "i" is here so that "om i dag" is not taken
// for one: "Hvad handler mine noter om i dag" stays unclassified instead of becoming specific.
constexpr std::string_view kFillers[] = {"i",    "mig",  "min",   "mit",   "dem",     "det",         "alt",
                                         "mine", "alle", "noter", "dette", "noterne", "biblioteket", "notesamlingen"};
// These phrases count as the whole question or as its ending, not as its beginning. Both word
// orders are listed because a direct question has "hvad har jeg skrevet" and a subordinate clause
// "hvad jeg har skrevet". "opsummer" and "opsummér" are separate entries, and another accent, as
// in "Opsummèr mine noter", matches neither.
constexpr std::string_view kCollection[] = {"hvad bruger jeg mine noter til",
                                            "hvad jeg har skrevet",
                                            "hvad jeg har noteret",
                                            "hvad jeg har gemt",
                                            "hvad mine noter indeholder",
                                            "hvad noterne indeholder",
                                            "hvad mine noter dækker",
                                            "hvad indeholder min notesamling",
                                            "hvad indeholder mit bibliotek",
                                            "hvad er der i min notesamling",
                                            "hvad står der i min notesamling",
                                            "hvad min notesamling indeholder",
                                            "beskriv min notesamling",
                                            "fortæl mig om min notesamling",
                                            "opsummer min notesamling",
                                            "opsummér min notesamling",
                                            "hvad indeholder mine noter",
                                            "hvad indeholder mine noter egentlig",
                                            "hvad står der i mine noter",
                                            "hvad står der i alle mine noter",
                                            "hvad står der i noterne",
                                            "hvad er der i mine noter",
                                            "hvad har jeg skrevet",
                                            "hvad har jeg noteret",
                                            "hvad har jeg af noter",
                                            "hvad har jeg skrevet af noter",
                                            "fortæl mig om mine noter",
                                            "fortæl om mine noter",
                                            "beskriv mine noter",
                                            "beskriv mit bibliotek",
                                            "hvad skriver jeg om",
                                            "hvad skriver jeg typisk om",
                                            "hvad noterer jeg om",
                                            "hvilke emner dækker mine noter",
                                            "hvilke emner har jeg noter om",
                                            "hvilke emner skriver jeg om",
                                            "hvilke emner handler mine noter om",
                                            "hvilke emner indeholder mine noter",
                                            "hvilke temaer dækker mine noter",
                                            "opsummer mine noter",
                                            "opsummér mine noter",
                                            "opsummer alle mine noter",
                                            "opsummér alle mine noter",
                                            "sammenfat mine noter",
                                            "hvad drejer mine noter sig om",
                                            "hvad er mine noter"};
// A task verb counts as the first word of the question. It gives general only after the rules for
// topics and collections have passed, and not when the task is about the user's own notes, as in
// "Skriv et resumé af mine noter".
constexpr std::string_view kTaskVerbs[] = {"digt",    "regn",     "skriv",    "beregn",     "udregn",
                                           "oversæt", "formuler", "formulér", "omformuler", "omformulér"};

// Builds a carrier sentence from up to three pieces; an omitted piece is an empty view and appends
// nothing. The result owns its bytes, and the temporary passed to classify_question lives until
// that full expression ends.
std::string text(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string joined(a);
  joined.append(b).append(c);
  return joined;
}

TEST(QuestionWords, LeavesOutEveryJeg) {
  // Dropping "jeg" brings "skrev" and "om" side by side, which is what lets the topic rule look
  // for adjacent words.
  EXPECT_EQ(question_words("hvad skrev jeg om kedler"),
            (std::vector<std::string_view>{"hvad", "skrev", "om", "kedler"}));
  // The comparison is by whole word: of these four words the three "jeg" go, at the start, next to
  // each other and at the end, while "jegs" stays.
  EXPECT_EQ(question_words("jeg jeg jegs jeg"), (std::vector<std::string_view>{"jegs"}));
  EXPECT_TRUE(question_words("").empty());
}

TEST(ClassifyQuestion, EveryLatestPhraseGivesLatestAnywhere) {
  for (std::string_view phrase : kLatest) {
    // All phrases share one expectation, so the trace is what names the failing one. EXPECT_EQ
    // lets the loop go on to the others after a failure.
    SCOPED_TRACE(phrase);
    // Text on both sides shows that the phrase may stand in the middle of a question, and the
    // comma straight after it must not become part of its last word.
    EXPECT_EQ(classify_question(text("Kan du vise ", phrase, ", tak?")), Kind::kLatest);
  }
}

TEST(ClassifyQuestion, EveryCountAndMostUsedPhraseGivesStatistics) {
  for (std::string_view phrase : kCount) {
    SCOPED_TRACE(phrase);
    // The tail must not contain "om", which would cancel the count and make the phrase look
    // unrecognised.
    EXPECT_EQ(classify_question(text(phrase, " har jeg i alt?")), Kind::kStatistics);
  }
  for (std::string_view phrase : kMostUsed) {
    SCOPED_TRACE(phrase);
    // The colon in front and the words behind show that the phrase needs neither edge of the
    // question.
    EXPECT_EQ(classify_question(text("Sig mig: ", phrase, " i år")), Kind::kStatistics);
  }
  for (std::string_view noun : kFlestNouns) {
    SCOPED_TRACE(noun);
    // With "noter" this becomes "Er der flest noter om arbejde?", which also holds the topic
    // window "noter om arbejde"; statistics must win there.
    EXPECT_EQ(classify_question(text("Er der flest ", noun, " om arbejde?")), Kind::kStatistics);
  }
}

TEST(ClassifyQuestion, EveryWritingVerbBeforeOmAndATopicGivesSpecific) {
  for (std::string_view verb : kWritingVerbs) {
    SCOPED_TRACE(verb);
    // For "skrev" the words are hvad, skrev, om, kedler once "jeg" is gone, so verb, "om" and
    // topic stand next to each other. If "jeg" were kept, it would separate the verb from "om" in
    // all of these sentences.
    EXPECT_EQ(classify_question(text("Hvad ", verb, " jeg om kedler?")), Kind::kSpecific);
  }
}

TEST(ClassifyQuestion, EveryFillerAfterOmNamesNoTopic) {
  for (std::string_view filler : kFillers) {
    SCOPED_TRACE(filler);
    // With "kedler" in place of the filler the same sentence is specific, so the filler alone
    // makes the difference. No later rule may pick the question up either.
    EXPECT_EQ(classify_question(text("Hvad skrev jeg om ", filler, "?")), Kind::kUnclassified);
  }
}

TEST(ClassifyQuestion, EveryCollectionPhraseAsWholeQuestionOrEndingGivesOverview) {
  for (std::string_view phrase : kCollection) {
    SCOPED_TRACE(phrase);
    EXPECT_EQ(classify_question(text(phrase, "?")), Kind::kOverview);
    // Words in front are allowed, since the phrase still ends the question.
    EXPECT_EQ(classify_question(text("Sig mig, ", phrase)), Kind::kOverview);
    // Two words behind the phrase are enough to lose it. For phrases ending in "om" this also
    // leans on the filler list: "hvad skriver jeg om i dag" would hold the topic window "skriver
    // om i" if "i" could name a topic.
    EXPECT_EQ(classify_question(text(phrase, " i dag")), Kind::kUnclassified);
  }
}

TEST(ClassifyQuestion, EveryTaskVerbFirstGivesGeneral) {
  for (std::string_view verb : kTaskVerbs) {
    SCOPED_TRACE(verb);
    EXPECT_EQ(classify_question(text(verb, " en kort tekst til mig")), Kind::kGeneral);
    // The same verb as the third word no longer counts, so a polite request falls through to
    // unclassified.
    EXPECT_EQ(classify_question(text("Kan du ", verb, " en kort tekst")), Kind::kUnclassified);
  }
}

// The first rule that matches decides, in the order latest, statistics, topic window, overview,
// task verb. Many rows match two rules at once, so a changed order shows up here: "Hvor mange
// noter er nye noter?" holds the count "hvor mange noter" and the latest phrase "nye noter", and
// latest wins.
TEST(ClassifyQuestion, RulesDecideInOrder) {
  // In "Skriv hvad jeg har skrevet om havet" the window "skrevet om havet" beats the leading task
  // verb. "Skriv et digt om havet" is general because "digt" is not a writing verb and so opens no
  // window.
  const KindCase cases[] = {
      {"nothing to classify", "?! ...", Kind::kUnclassified},
      {"latest before a collection ending", "Hvad har jeg skrevet den seneste tid?", Kind::kLatest},
      {"latest before a count", "Hvor mange noter er nye noter?", Kind::kLatest},
      {"flest with a noun before a topic window", "Hvilke noter har jeg skrevet om flest?", Kind::kStatistics},
      {"most-used before a topic window", "Hvad fylder mest i mine noter om arbejde?", Kind::kStatistics},
      {"topic window before a collection ending", "Fortæl mig hvad jeg skrev om katte og hvad jeg har skrevet",
       Kind::kSpecific},
      {"topic window before own notes", "Opsummér mine noter om lovgivning", Kind::kSpecific},
      {"handler with a topic", "Hvilke noter handler om budgettet?", Kind::kSpecific},
      {"task verb whose question holds a topic window", "Skriv hvad jeg har skrevet om havet", Kind::kSpecific},
      {"collection ending before a task verb", "Skriv hvad jeg har gemt", Kind::kOverview},
      {"handler test with nothing after om", "Hvilke emner handler mine noter om?", Kind::kOverview},
      {"task verb", "Skriv et digt om havet", Kind::kGeneral},
      {"task verb that is not a writing verb", "Skriv om havet", Kind::kGeneral},
      {"arithmetic", "Beregn 17 gange 23", Kind::kGeneral},
      {"task verb on own notes", "Skriv et resumé af mine noter", Kind::kUnclassified},
      {"general knowledge is left to the model", "Hvad er hovedstaden i Frankrig?", Kind::kUnclassified},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_question(c.question), c.expected);
  }
}

TEST(ClassifyQuestion, StatisticsNeedsACountWithoutOmOrWhatThereIsMostOf) {
  // "flest" needs either a listed noun or "flest af" as the last words. "tekstnoter" is not a
  // listed noun, so in "Hvor mange tekstnoter er flest?" it is the count that decides, and adding
  // "om fysik" takes that away. With "tags" the noun decides, and "om rejser" changes nothing.
  const KindCase cases[] = {
      {"count", "Hvor mange noter har jeg?", Kind::kStatistics},
      {"count about a topic", "Hvor mange noter har jeg om katte?", Kind::kUnclassified},
      {"flest with a noun", "Hvilke noter har jeg flest af?", Kind::kStatistics},
      {"ends with flest af", "Hvad har jeg flest af", Kind::kStatistics},
      {"flest af alone", "Flest af?", Kind::kStatistics},
      {"flest af not at the end", "Hvad er der flest af i noterne?", Kind::kUnclassified},
      {"flest without a noun", "Hvad har jeg flest", Kind::kUnclassified},
      {"flest and a count without om", "Hvor mange tekstnoter er flest?", Kind::kStatistics},
      {"flest and a count with om", "Hvor mange tekstnoter om fysik er flest?", Kind::kUnclassified},
      {"flest with a noun ignores om", "Hvilke tags har jeg flest af om rejser?", Kind::kStatistics},
      {"most-used phrase with om", "Hvad skriver jeg mest om?", Kind::kStatistics},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_question(c.question), c.expected);
  }
}

TEST(ClassifyQuestion, TopicWindowSkipsJegAndFillers) {
  // A failed window does not end the search: in "Hvad skrev jeg om mine noter om katte" the first
  // "om" is followed by the filler "mine", and the scan goes on to "noter om katte". In "Skrev om"
  // no word follows "om", so the scan must not read past the last word.
  const KindCase cases[] = {
      {"jeg left out of the window", "Hvad skrev jeg om kedler?", Kind::kSpecific},
      {"jeg twice", "Hvad noterede jeg jeg om ferien", Kind::kSpecific},
      {"filler, then a later window", "Hvad skrev jeg om mine noter om katte", Kind::kSpecific},
      {"om without a verb before it", "Hvor er bogen om haver?", Kind::kUnclassified},
      {"verb and om only", "Skrev om", Kind::kUnclassified},
      {"another word between verb and om", "Hvad skrev jeg engang om kedler", Kind::kUnclassified},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_question(c.question), c.expected);
  }
}

// Overview has four ways in: a topic word such as "emner" with the notes named at the very end,
// "overblik" or "oversigt" with a word for the notes anywhere, a "handler" question that names the
// notes and ends in "om", and a collection phrase at the end. Near misses that lack one part stand
// beside the matches.
TEST(ClassifyQuestion, OverviewByTopicsOverviewWordsHandlerOrCollectionEnding) {
  // A phrase must start at a word edge, which is why "migbeskriv mine noter" fails although its
  // last letters spell a listed phrase. "egentlig" is listed after "mine noter" but not after "min
  // notesamling", so the row with the latter no longer ends in a known phrase.
  const KindCase cases[] = {
      {"emner ending with mine noter", "Hvilke emner er der i mine noter?", Kind::kOverview},
      {"emnerne ending with noterne", "Hvad er emnerne i noterne?", Kind::kOverview},
      {"temaer ending with min notesamling", "Hvilke temaer går igen i min notesamling", Kind::kOverview},
      {"temaerne ending with mine noter", "Hvad er temaerne i mine noter", Kind::kOverview},
      {"topic word without the ending", "Hvilke emner er der i mine noter i dag", Kind::kUnclassified},
      {"ending without a topic word", "Hvad er der nyt i noterne", Kind::kUnclassified},
      {"overblik with noter", "Giv mig et overblik over mine noter", Kind::kOverview},
      {"oversigt with bibliotek", "Lav en oversigt over mit bibliotek", Kind::kOverview},
      {"overblik with notesamling, anywhere", "Notesamling: overblik, tak", Kind::kOverview},
      {"oversigt with noterne", "En oversigt over noterne fra i år", Kind::kOverview},
      {"overblik alone", "Giv mig et overblik", Kind::kUnclassified},
      {"biblioteket is not bibliotek", "Lav en oversigt over biblioteket", Kind::kUnclassified},
      {"overblikket is not overblik", "Overblikket over noterne", Kind::kUnclassified},
      {"handler", "Hvad handler mine noter om?", Kind::kOverview},
      {"omhandler with primært", "Hvad omhandler noterne primært om", Kind::kOverview},
      {"handler with more after om", "Hvad handler mine noter om i dag", Kind::kUnclassified},
      {"handler without notes", "Hvad handler bogen om?", Kind::kUnclassified},
      {"collection phrase must end the question", "Hvad indeholder min notesamling egentlig", Kind::kUnclassified},
      {"collection ending after a comma", "Fortæl mig, hvad jeg har skrevet", Kind::kOverview},
      {"glued to the word before", "Fortæl migbeskriv mine noter", Kind::kUnclassified},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_question(c.question), c.expected);
  }
}

TEST(ClassifyQuestion, ReadsDanishLettersCaseAndWhiteSpace) {
  // "omkring" must not be taken for "om": with "om katte" the count would be cancelled, with
  // "omkring katte" it stands. Likewise "seneste noterne" must not match the listed "seneste
  // note", which is only its beginning. Capital Æ, Ø and É have to be lower-cased like A to Z, or
  // the phrases holding them would be missed.
  const KindCase cases[] = {
      {"capital Ø", "HVILKEN MAPPE ER STØRST?", Kind::kStatistics},
      {"capital Æ", "Senest ÆNDREDE Noter", Kind::kLatest},
      {"capital É", "OPSUMMÉR MINE NOTER", Kind::kOverview},
      {"plain e spelling", "opsummer mine noter", Kind::kOverview},
      {"other accent", "Opsummèr mine noter", Kind::kUnclassified},
      {"capital Æ in a task verb", "OVERSÆT dette til engelsk", Kind::kGeneral},
      {"capital É in a task verb", "FORMULÉR en mail til chefen", Kind::kGeneral},
      {"tabs, line breaks and no-break spaces", "\tHvor  mange\nnoter\u00a0har jeg?\u3000", Kind::kStatistics},
      {"hyphens separate words", "hvor-mange-noter", Kind::kStatistics},
      {"words run together", "Hvormange noter har jeg?", Kind::kUnclassified},
      {"omkring is not om", "Hvor mange noter har jeg omkring katte?", Kind::kStatistics},
      {"noterne is not note", "Vis de seneste noterne", Kind::kUnclassified},
      {"fleste is not flest", "Hvilken mappe har de fleste noter?", Kind::kUnclassified},
      {"skrivebordet is not skriv", "Skrivebordet er rodet", Kind::kUnclassified},
      {"leading punctuation", "... skriv et digt", Kind::kGeneral},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_question(c.question), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
