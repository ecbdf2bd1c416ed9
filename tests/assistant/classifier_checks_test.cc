/*
 * Pins the rule-based checks that sort a question by its wording: what notes are about,
 * follow-ups, note words, own notes and general tasks. Loops run each check over a full word list,
 * so one missing entry fails under its own name, and tables then cover the borders of the rule.
 * The checks overlap on purpose: a general task is also tested against the own-notes phrases,
 * which take precedence over the task verb. Nothing is shared between tests except the constant
 * lists and a small joining helper.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assistant/classifier.h"

namespace cairn::assistant {
namespace {

struct BoolCase {
  std::string_view name;
  std::string_view question;
  bool expected;
};

// The vocabulary as the assistant's rules are to read it, written out again here so that a word
// lost or misspelt in the classifier shows up as a question it no longer recognises.
constexpr std::string_view kOwnNotes[] = {"mine noter",   "min note",        "noterne",        "noten",
                                          "mit notat",    "mine notater",    "jeg skrev",      "jeg har skrevet",
                                          "jeg noterede", "jeg har noteret", "hvad sagde jeg", "hvad skrev jeg"};
// Words that may stand between "handler" and the final "om". The list mixes note words with mere
// fillers, and a question needs at least one of the former.
constexpr std::string_view kHandlerWords[] = {"de",       "mine",     "alle",       "mest",         "helt",
                                              "dine",     "noter",    "typisk",     "noterne",      "primært",
                                              "generelt", "egentlig", "overordnet", "hovedsageligt"};
// These count in a question of any length. "de", "den" and "det" are left out because they count
// in short questions alone and have rows of their own.
constexpr std::string_view kPronouns[] = {"han",   "hun",   "ham",   "dem",   "hans",  "dens",  "dets",
                                          "hende", "deres", "denne", "dette", "disse", "hendes"};
// Spellings with and without the accent are separate entries, so neither is covered by the other.
constexpr std::string_view kTaskVerbs[] = {"digt",    "regn",     "skriv",    "beregn",     "udregn",
                                           "oversæt", "formuler", "formulér", "omformuler", "omformulér"};

// Returns an owning string; passed straight to a check, it lives until the end of that full
// expression, long enough for a view of it.
std::string text(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string joined(a);
  joined.append(b).append(c);
  return joined;
}

// Everything between the first "handler" and the closing "om" must be an allowed word, and one
// must name notes. Swapping "noter" for "bøger" therefore fails even where the list word is itself
// a note word. "om" is not allowed in between, and a later "handler" does not start a new attempt.
// The questions here are lower-case and without punctuation, unlike those in the other tests.
TEST(AsksWhatNotesAreAbout, NeedsNoteWordsBetweenHandlerAndAFinalOm) {
  for (std::string_view word : kHandlerWords) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(asks_what_notes_are_about(text("hvad handler ", word, " noter om")));
    EXPECT_FALSE(asks_what_notes_are_about(text("hvad handler ", word, " bøger om")));
  }
  const BoolCase cases[] = {
      {"mine noter", "hvad handler mine noter om", true},
      {"omhandler", "hvad omhandler noterne primært om", true},
      {"handler first", "handler noter om", true},
      {"more after om", "hvad handler mine noter om i dag", false},
      {"no notes between", "hvad handler bogen om", false},
      {"allowed words but no notes word", "hvad handler de typisk om", false},
      {"nothing between", "hvad handler om", false},
      {"om between", "hvad handler noter om noter om", false},
      {"the first handler counts", "handler bogen handler noter om", false},
      {"jeg between", "hvad handler jeg noter om", false},
      {"no handler", "hvad drejer noter sig om", false},
      {"not ending in om", "hvad handler noterne", false},
      {"empty", "", false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asks_what_notes_are_about(c.question), c.expected);
  }
}

// The loop's sentence has ten words and no "de", "den" or "det", so the listed pronoun alone must
// decide. Those three count up to six words: "Hvad sagde de om min plan" has six and passes, "Hvad
// betyder det for min økonomi nu" has seven and does not.
TEST(IsFollowUpQuestion, PronounsAnywhereAndDeDenDetInShortQuestions) {
  for (std::string_view pronoun : kPronouns) {
    SCOPED_TRACE(pronoun);
    EXPECT_TRUE(is_follow_up_question(text("Kan du fortælle mig lidt mere om ", pronoun, " i morgen?")));
  }
  const BoolCase cases[] = {
      {"hun", "Hvad mente hun?", true},
      {"capitals", "HVAD MENTE HENDES CHEF I GÅR OM MØDET?", true},
      {"det in three words", "Hvad er det?", true},
      {"den alone", "Den?", true},
      {"de in six words", "Hvad sagde de om min plan", true},
      {"det in seven words", "Hvad betyder det for min økonomi nu", false},
      {"det in ten words", "Hvad er det for en bog som jeg har læst", false},
      {"longer word starting with det", "Hvad er detaljen?", false},
      {"no pronoun", "Hvad er klokken?", false},
      {"punctuation only", "?!", false},
      {"empty", "", false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_follow_up_question(c.question), c.expected);
  }
}

// Two kinds of match: a word may begin with "note" or "notat", while the other words must match in
// full. So "notesamlingen" counts but "annoteret" does not, and "biblioteket" counts but
// "biblioteker" does not.
TEST(MentionsNoteWords, FindsNoteAndNotatPrefixesAndListedWords) {
  const BoolCase cases[] = {
      {"note itself", "Find den note", true},
      {"notesamlingen", "Hvad står der i notesamlingen?", true},
      {"capital noteret", "Har jeg NOTERET det?", true},
      {"notat itself", "Mit notat", true},
      {"notaterne", "Se notaterne", true},
      {"nota is too short", "Nota bene", false},
      {"prefix inside a word", "En annoteret tekst", false},
      {"tags", "Hvilke tags?", true},
      {"emnerne", "Vis emnerne", true},
      {"mapperne", "Vis mapperne", true},
      {"mappen is not listed", "Åbn mappen", false},
      {"tegning", "En tegning af huset", true},
      {"skrevet", "Hvad har jeg skrevet?", true},
      {"skrev is not listed", "Hvad skrev jeg?", false},
      {"formelkort", "Mine formelkort", true},
      {"biblioteket", "I biblioteket", true},
      {"biblioteker is not listed", "Danske biblioteker", false},
      {"tagget is not listed", "Er det tagget?", false},
      {"no note words", "Hvad er klokken?", false},
      {"empty", "", false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mentions_note_words(c.question), c.expected);
  }
}

// Phrases match on word borders, not as bare substrings: "min notesamling" contains the letters of
// "min note" but is no match. The loop sets the phrase in mid-sentence to show that its position
// does not matter.
TEST(IsAboutOwnNotes, FindsEveryOwnNotesPhraseAsWholeWords) {
  for (std::string_view phrase : kOwnNotes) {
    SCOPED_TRACE(phrase);
    EXPECT_TRUE(is_about_own_notes(text("Kig i det ", phrase, " i går, tak")));
  }
  const BoolCase cases[] = {
      {"capitals and punctuation", "HVAD SKREV JEG?", true},
      {"min notesamling is not min note", "Beskriv min notesamling", false},
      {"notens is not noten", "Notens titel", false},
      {"jeg skriver is not jeg skrev", "Jeg skriver en bog", false},
      {"noter alone", "Noter om katte", false},
      {"empty", "", false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_about_own_notes(c.question), c.expected);
  }
}

// Both halves of the rule are tried for each verb: the verb must be the first word, and an
// own-notes phrase overrides it. "Skriv hvad jeg har skrevet om havet" is turned down for "jeg har
// skrevet". Punctuation before the first word is skipped, and "min notesamling" stays a general
// task because it is no own-notes phrase.
TEST(IsGeneralTask, FirstWordIsATaskVerbAndTheQuestionIsNotAboutOwnNotes) {
  for (std::string_view verb : kTaskVerbs) {
    SCOPED_TRACE(verb);
    EXPECT_TRUE(is_general_task(text(verb, " noget for mig")));
    EXPECT_FALSE(is_general_task(text(verb, " noget fra mine noter")));
    EXPECT_FALSE(is_general_task(text("Vil du ", verb, " noget")));
  }
  const BoolCase cases[] = {
      {"poem", "Skriv et digt om havet", true},
      {"own writing", "Skriv hvad jeg har skrevet om havet", false},
      {"one word", "Digt!", true},
      {"longer first word", "Digtet er smukt", false},
      {"leading punctuation", "– Regn 2+2 ud", true},
      {"min note", "Omformulér min note", false},
      {"min notesamling is not own notes", "Omformulér min notesamling", true},
      {"empty", "", false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_general_task(c.question), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
