/*
 * Checks the building blocks of the Danish answers: fixed texts with {} holes, the function that
 * fills them, and helpers that turn counts, titles and topics into phrases. Most helpers return
 * pieces or clauses that larger lines are made from, so a change here shows up in whole answers
 * too. The last test covers the character budget that limits a growing text.
 */
#include "assistant/library_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/library_texts.h"

namespace cairn::assistant {
namespace {

// The sizes are bytes, not characters: "Dine senest ændrede noter:" has 26 characters and takes 27
// bytes, as æ takes two in UTF-8. Equal length is all that is compared, so a rewording of the same
// size passes here.
TEST(LibraryTexts, AreTheSystemsOwnBytes) {
  struct Case {
    std::string_view text;
    std::size_t bytes;  // worked out with printf '%s' ... | wc -c
  };
  const Case cases[] = {
      {kNoNotesYetText, 25},
      {kLargestTopicsLine, 36},
      {kOneEncryptedLine, 52},
      {kManyEncryptedLine, 55},
      {kLatestHeader, 27},
      {kLatestLine, 19},
      {kEncryptedNoteTitle, 14},
      {kUntitledNoteTitle, 10},
      {kTopicsHeader, 31},
      {kNoTopicsLine, 44},
      {kUnclusteredLine, 28},
      {kOverviewTotalLine, 50},
      {kOverviewEncryptedLine, 42},
      {kOverviewTopicsHeader, 102},
      {kOverviewLooseHeader, 34},
      {kOverviewRecentLine, 19},
      {kOnlyFolder, 25},
      {kLargestFolder, 32},
      {kUntitledTopicWithKeywords, 30},
      {kStatisticsTotalLine, 18},
      {kStatisticsTrashPart, 22},
      {kTagsLine, 21},
      {kRecentNoteLabel, 11},
      {kOverviewLooseLine, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text.size(), c.bytes);
  }
}

// A note title can hold "{}" itself, so an inserted value must not be searched for holes. Values
// beyond the last hole are ignored.
TEST(FillText, FillsHolesInOrderAndNeverRereadsAValue) {
  EXPECT_EQ(fill_text("- «{}» — {}, {}", {"{}", "Inbox", "5.3.2025"}), "- «{}» — Inbox, 5.3.2025");
  EXPECT_EQ(fill_text("Typer: {}.", {""}), "Typer: .");
  EXPECT_EQ(fill_text("uden huller", {"x"}), "uden huller");
}

TEST(JoinDanishList, PutsOgBeforeTheLastItem) {
  struct Case {
    std::string_view name;
    std::vector<std::string> items;
    std::string_view expected;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"one", {"a"}, "a"},
      {"two", {"a", "b"}, "a og b"},
      {"three", {"a", "b", "c"}, "a, b og c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_danish_list(c.items), c.expected);
  }
}

// One phrase per entry, in the order given, with no merging of entries that end up with the same
// word. "formelkort" is the same in singular and plural.
TEST(FormatKindCounts, NamesFormulasDrawingsAndEverythingElseAsTextNotes) {
  const std::vector<CountEntry> kinds = {{"text", 4},   {"pdf", 1},    {"formula", 1}, {"formula", 2},
                                         {"canvas", 1}, {"canvas", 3}, {"audio", 2}};
  EXPECT_EQ(format_kind_counts(kinds),
            (std::vector<std::string>{"4 tekstnoter", "1 tekstnote", "1 formelkort", "2 formelkort", "1 tegning",
                                      "3 tegninger", "2 tekstnoter"}));
}

// Five folders are named at most; the sixth is left out without a hint that there are more.
TEST(FormatFolderCounts, NamesTheLargestFolderThenAtMostFourMore) {
  struct Case {
    std::string_view name;
    std::vector<CountEntry> folders;
    std::string_view expected;
  };
  const Case cases[] = {
      {"one folder", {{"Arbejde", 3}}, "alle ligger i «Arbejde» (3)"},
      {"two folders", {{"A", 2}, {"B", 1}}, "flest i «A» (2), derefter «B» (1)"},
      {"six folders, the last left out",
       {{"A", 6}, {"B", 5}, {"C", 4}, {"D", 3}, {"E", 2}, {"F", 1}},
       "flest i «A» (6), derefter «B» (5), «C» (4), «D» (3) og «E» (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_folder_counts(c.folders), c.expected);
  }
}

TEST(FormatTagCounts, WritesEachTagWithItsCount) {
  EXPECT_EQ(format_tag_counts(std::vector<CountEntry>{{"arbejde", 2}, {"økonomi", 1}}),
            (std::vector<std::string>{"#arbejde (2)", "#økonomi (1)"}));
}

TEST(QuoteTitles, QuotesTheFirstTitles) {
  const std::vector<std::string> titles = {"A", "B", "C"};
  EXPECT_EQ(quote_titles(titles, 2), (std::vector<std::string>{"«A»", "«B»"}));
  EXPECT_EQ(quote_titles(titles, 5), (std::vector<std::string>{"«A»", "«B»", "«C»"}));
}

// The number passed in limits the titles shown. "m.fl." depends on the note count instead: two
// titles shown for a topic of four notes get it, two for two do not.
TEST(FormatTopicTitles, ShowsMeaningfulTitlesOrTheKeywords) {
  struct Case {
    std::string_view name;
    TopicSummary topic;
    std::size_t count;
    std::string_view expected;
  };
  const Case cases[] = {
      {"placeholders and blanks dropped",
       {.keywords = {"budget"}, .titles = {"Ny note", "Budget", "Møde", "", "  "}, .note_count = 4},
       2,
       "«Budget», «Møde» m.fl."},
      {"fewer shown than meaningful", {.titles = {"A", "B", "C"}, .note_count = 3}, 1, "«A» m.fl."},
      {"every note shown", {.titles = {"A", "B"}, .note_count = 2}, 3, "«A», «B»"},
      {"titles trimmed", {.titles = {"  Plan \n", "Mål"}, .note_count = 2}, 2, "«Plan», «Mål»"},
      {"no meaningful title, first three keywords",
       {.keywords = {"a", "b", "c", "d"}, .titles = {"NY TEGNING", "Ikke ny note", "uden TITEL"}, .note_count = 3},
       2,
       "noter uden titel (stikord: a, b, c)"},
      {"one keyword",
       {.keywords = {"x"}, .titles = {"Ny note", "Ny note"}, .note_count = 2},
       2,
       "noter uden titel (stikord: x)"},
      {"neither titles nor keywords", {.titles = {"", "Ny note"}, .note_count = 2}, 2, "noter uden titel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_topic_titles(c.topic, c.count), c.expected);
  }
}

// The limit of 3 is not reached, yet "m.fl." appears because two titles stand for three notes.
TEST(FormatTopicLine, PutsTheCountBeforeTheTitles) {
  EXPECT_EQ(format_topic_line({.titles = {"Rejse", "Hotel"}, .note_count = 3}, 3),
            "- 3 noter («Rejse», «Hotel» m.fl.)");
}

// Returning no value for a placeholder title lets the caller leave the note out rather than print
// a nameless entry.
TEST(RecentNoteLabel, DatesAMeaningfulTitleInLocalTime) {
  const CatalogItem budget{.id = "a", .title = " Budget ", .kind = "text", .updated_at_ms = 1741131000000};
  EXPECT_EQ(recent_note_label(budget, -60), "«Budget» (5.3.2025)");
  const CatalogItem untitled{.id = "b", .title = "Ny tegning", .kind = "canvas", .updated_at_ms = 1741131000000};
  EXPECT_EQ(recent_note_label(untitled, -60), std::nullopt);
}

// A line is added when the characters in the text, those in the line and one newline stay within
// the budget. Otherwise the text is left as it was, so the caller can go on to a shorter line.
TEST(PushLineWithinBudget, CountsCharactersAndSkipsOnlyTheLineThatDoesNotFit) {
  std::string text = "ab\n";
  push_line_within_budget(text, 6, "cde");  // 3 + 3 + 1 = 7
  EXPECT_EQ(text, "ab\n");
  push_line_within_budget(text, 6, "æø");  // 3 + 2 + 1 = 6 characters, though 8 bytes
  EXPECT_EQ(text, "ab\næø\n");
  // Even an empty line costs its newline, so a budget of 0 admits nothing.
  std::string empty;
  push_line_within_budget(empty, 0, "");
  EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace cairn::assistant
