/*
 * Holds the Danish word and phrase lists that the classifier's rules compare with a normalized
 * question. How an entry behaves depends on the rule that reads it: some lists match anywhere in
 * the text, some only at its end, and some against one word at a time. A few lists work only in
 * pairs, and the own-notes list serves two separate decisions. Since the rules run in a fixed
 * order, a new entry in an early list can take questions away from a later one.
 */
#include "assistant/classifier_phrases.h"

// Each list is built with std::to_array, whose size comes from its items: a list with an item too
// many or too few does not match the size its declaration promises and fails to compile.

namespace cairn::assistant {

// Looked for anywhere in the question and before the other rules, so an entry here overrides them:
// "vis mine seneste noter om kedler" is kLatest although it also names a topic. The match runs on
// text that still holds "jeg", so entries must include it.
const std::array<std::string_view, 21> kLatestPhrases =
    std::to_array<std::string_view>({"seneste noter",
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
                                     "hvad har jeg arbejdet på på det seneste"});

// These decide only when the question lacks the word "om": "hvor mange noter har jeg" is a count,
// while the same words followed by "om katte" are not.
const std::array<std::string_view, 8> kCountPhrases = std::to_array<std::string_view>(
    {"hvor mange noter", "hvor mange tegninger", "hvor mange mapper", "hvor mange tags", "hvor mange formelkort",
     "hvor mange tekstnoter", "antal noter", "antallet af noter"});

// Read only when the question contains "flest", and the noun may stand anywhere: "hvilken mappe
// har flest tegninger". Without that word these nouns say nothing about statistics.
const std::array<std::string_view, 9> kFlestNouns = std::to_array<std::string_view>(
    {"noter", "mapper", "mappe", "tags", "tag", "emner", "tegninger", "typer", "slags"});

// The last test of the statistics rule, with no check for "om", so "hvad skriver jeg mest om" can
// be listed whole. Entries starting with "slags" or "typer" leave out the question word, and so
// fit both "hvilke slags" and "hvilken slags".
const std::array<std::string_view, 14> kMostUsedPhrases = std::to_array<std::string_view>(
    {"mest brugte tag", "mest brugte tags", "hvilke tags bruger jeg mest", "største mappe", "hvilken mappe er størst",
     "hvad skriver jeg mest om", "hvad noterer jeg mest om", "hvilke emner skriver jeg mest om",
     "hvilke emner fylder mest", "hvad fylder mest i mine noter", "slags noter skriver jeg mest",
     "typer noter skriver jeg mest", "slags noter har jeg flest af", "slags noter har jeg mest"});

// Nouns stand among the verbs because they come before "om" in the same way: "find mine notater om
// kedler" names a topic just as "skrev om kedler" does. The list is matched after "jeg" has been
// removed.
const std::array<std::string_view, 11> kWritingVerbs =
    std::to_array<std::string_view>({"noter", "skrev", "noterne", "notater", "handler", "skrevet", "noteret", "skriver",
                                     "noterer", "noterede", "omhandler"});

// Checked against the one word right after "om". In "hvilke emner har jeg noter om i biblioteket"
// that word is "i", so no topic is named and the question stays open to the overview rules.
const std::array<std::string_view, 14> kTopicFillers =
    std::to_array<std::string_view>({"i", "mig", "min", "mit", "dem", "det", "alt", "mine", "alle", "noter", "dette",
                                     "noterne", "biblioteket", "notesamlingen"});

// Not enough alone: the question must also end with one of kTopicQuestionEndings.
const std::array<std::string_view, 4> kTopicWords =
    std::to_array<std::string_view>({"emner", "emnerne", "temaer", "temaerne"});

// Must equal the question or end it. "hvad skriver jeg om" is an overview, while "hvad skriver jeg
// om kedler" goes on and is taken earlier by the topic rule. Entries with the subject first, such
// as "hvad jeg har skrevet", serve indirect questions like "fortæl mig hvad jeg har skrevet". Both
// spellings, "opsummer" and "opsummér", are listed.
const std::array<std::string_view, 46> kCollectionPhrases =
    std::to_array<std::string_view>({"hvad bruger jeg mine noter til",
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
                                     "hvad er mine noter"});

// Used twice, so a new entry changes both uses. It keeps "oversæt mine noter til engelsk" from
// counting as a general task in spite of its first word, and it stops the ask road from replacing
// a not-found notes answer with general knowledge.
const std::array<std::string_view, 12> kOwnNotesPhrases = std::to_array<std::string_view>(
    {"mine noter", "min note", "noterne", "noten", "mit notat", "mine notater", "jeg skrev", "jeg har skrevet",
     "jeg noterede", "jeg har noteret", "hvad sagde jeg", "hvad skrev jeg"});

// The only words allowed between "handler" and the final "om". "noter" and "noterne" must stay in
// the list although they are also tested by name, because a word that is not listed ends the check
// first.
const std::array<std::string_view, 14> kHandlerWords =
    std::to_array<std::string_view>({"de", "mine", "alle", "mest", "helt", "dine", "noter", "typisk", "noterne",
                                     "primært", "generelt", "egentlig", "overordnet", "hovedsageligt"});

// One of these marks a follow-up whatever the length: "hvornår blev hun født og hvor boede hun som
// barn" qualifies through "hun".
const std::array<std::string_view, 13> kFollowUpPronouns = std::to_array<std::string_view>(
    {"han", "hun", "ham", "dem", "hans", "dens", "dets", "hende", "deres", "denne", "dette", "disse", "hendes"});

// Kept apart from the list above because these count only in questions of at most six words, such
// as "hvad koster den".
const std::array<std::string_view, 3> kShortFollowUpPronouns = std::to_array<std::string_view>({"de", "den", "det"});

// Compared with the first word only: "skriv et digt om havet" is a task, while "hvad er et digt"
// is not, although "digt" is listed.
const std::array<std::string_view, 10> kTaskVerbs = std::to_array<std::string_view>(
    {"digt", "regn", "skriv", "beregn", "udregn", "oversæt", "formuler", "formulér", "omformuler", "omformulér"});

// Needs a word from kCollectionNouns in the same question: "giv mig et overblik over romerriget"
// names no collection and is not an overview of the notes.
const std::array<std::string_view, 2> kOverviewWords = std::to_array<std::string_view>({"overblik", "oversigt"});

const std::array<std::string_view, 4> kCollectionNouns =
    std::to_array<std::string_view>({"noter", "noterne", "bibliotek", "notesamling"});

// Must close the question, so "hvilke temaer går igen i mine noter" fits. A topic word with more
// text after the collection does not.
const std::array<std::string_view, 3> kTopicQuestionEndings =
    std::to_array<std::string_view>({"mine noter", "noterne", "min notesamling"});

// Whole words that let the ask road accept an overview, statistics or latest verdict from the
// model. "hvilken mappe er mest rodet" passes through "mappe"; a question with no such word and
// none starting with "note" or "notat" is treated as kSpecific instead.
const std::array<std::string_view, 15> kNoteWords = std::to_array<std::string_view>(
    {"tag", "tags", "emne", "emner", "emnerne", "mappe", "mapper", "mapperne", "tegning", "tegninger", "skrevet",
     "skriver", "formelkort", "bibliotek", "biblioteket"});

}  // namespace cairn::assistant
