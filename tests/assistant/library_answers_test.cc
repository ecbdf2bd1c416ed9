/*
 * Pins the exact Danish wording of the statistics, latest-notes, topics and overview texts by
 * comparing whole strings. Statistics and topics are built from finished counts, given here as a
 * hand-written overview, while the latest-notes and overview texts need the separate notes, which
 * catalog_items makes from the fixture's catalog. Since the hand-written counts are not computed
 * from that catalog, a change to the fixture's notes has to be carried over to them too.
 */
#include "assistant/library_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "assistant/library_fixture.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

using testing::sample_catalog;
using testing::sample_loose_notes;
using testing::sample_topics;

// The counts of the sample catalog, written out by hand.
LibraryOverview sample_overview() {
  // Five counts "a", "b", "c", "d" and "f"; the trashed "e" is left to `trashed`. Arbejde gets 3
  // because folders f1 ("a", "d") and f3 ("f") share that name, and Inbox gets 1 from "c", whose
  // folder id is unknown. The tag of the encrypted "d" is not counted.
  return {
      .kinds = {{"text", 2}, {"canvas", 1}, {"formula", 1}, {"pdf", 1}},
      .folders = {{"Arbejde", 3}, {"Inbox", 1}, {"Privat", 1}},
      .tags = {{"arbejde", 2}, {"økonomi", 2}, {"matematik", 1}},
      .total = 5,
      .trashed = 1,
      .encrypted = 1,
  };
}

constexpr std::string_view kTotalLine = "Du har 5 noter i alt (og 1 note i papirkurven).";
// The closing "1 tekstnote" is the pdf entry: it is called a text note too, but its count is not
// added to the text entry.
constexpr std::string_view kKindsLine = "Typer: 2 tekstnoter, 1 tegning, 1 formelkort og 1 tekstnote.";
constexpr std::string_view kFoldersLine = "Mapper: flest i «Arbejde» (3), derefter «Inbox» (1) og «Privat» (1).";
constexpr std::string_view kTagsLine = "Mest brugte tags: #arbejde (2), #økonomi (2) og #matematik (1).";
// Statistics show two titles per topic here, so "Hotel" is missing from the third line and "m.fl."
// stands for it. The second topic has nothing but placeholder titles and falls back to its first
// three keywords, which leaves out "sukker".
constexpr std::string_view kTopicLines =
    "Største emner (noter om det samme):\n"
    "- 4 noter («Budget», «Møde» m.fl.)\n"
    "- 2 noter (noter uden titel (stikord: opskrift, kage, mel))\n"
    "- 3 noter («Rejse», «Pakkeliste» m.fl.)";
constexpr std::string_view kEncryptedLine = "1 note er krypteret, så dens indhold er ikke læst.";

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out.append("\n");
    out.append(part);
  }
  return out;
}

// Words in the question pick which lines follow the total. A question that names no aspect gets
// them all, and in these rows the line about encrypted notes appears just when nothing is picked.
TEST(BuildStatisticsAnswer, GivesTheLinesTheQuestionAsksFor) {
  struct Case {
    std::string_view name;
    std::string_view question;
    std::string expected;
  };
  // Matching ignores case ("TEGNINGER") and starts at the beginning of a word: "systematiske"
  // contains "tema" but must not pick the topics. The lines keep a fixed order, so "Temaer og
  // mapper" still gives folders before topics.
  const Case cases[] = {
      {"nothing asked: every line", "Hvor mange noter har jeg?",
       lines({kTotalLine, kKindsLine, kFoldersLine, kTagsLine, kTopicLines, kEncryptedLine})},
      {"folders", "Hvilke mapper har jeg flest noter i?", lines({kTotalLine, kFoldersLine})},
      {"kinds by a word ending", "Hvor mange TEGNINGER har jeg?", lines({kTotalLine, kKindsLine})},
      {"kinds by type", "Hvilke typer noter?", lines({kTotalLine, kKindsLine})},
      {"tags", "Mine tags?", lines({kTotalLine, kTagsLine})},
      {"topics by handler", "Hvad handler de om, og hvor mange er der?", lines({kTotalLine, kTopicLines})},
      {"topics and folders", "Temaer og mapper", lines({kTotalLine, kFoldersLine, kTopicLines})},
      {"a prefix inside a word is no aspect", "Hvor systematiske er mine noter?",
       lines({kTotalLine, kKindsLine, kFoldersLine, kTagsLine, kTopicLines, kEncryptedLine})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_statistics_answer(sample_overview(), sample_topics(), c.question), c.expected);
  }
}

// A part with nothing to count disappears whole instead of showing a zero: no parenthesis about
// the trash, no tags line, no topics header. A single folder also gets its own wording, "alle
// ligger i", in place of "flest i".
TEST(BuildStatisticsAnswer, LeavesOutWhatTheLibraryLacks) {
  const LibraryOverview overview = {
      .kinds = {{"text", 1}}, .folders = {{"Inbox", 1}}, .tags = {}, .total = 1, .trashed = 0, .encrypted = 0};
  EXPECT_EQ(build_statistics_answer(overview, {}, "Hvor mange noter?"),
            "Du har 1 note i alt.\nTyper: 1 tekstnote.\nMapper: alle ligger i «Inbox» (1).");
  // Asked about topics and tags when there are none: only the total is left.
  EXPECT_EQ(build_statistics_answer(overview, {}, "Hvilke emner og tags?"), "Du har 1 note i alt.");
}

// Three encrypted notes take the plural "deres" where the sample's single one takes "dens". Seven
// topics go in and "T7" must not come out.
TEST(BuildStatisticsAnswer, CountsSeveralEncryptedNotesAndAtMostSixTopics) {
  const LibraryOverview overview = {
      .kinds = {{"text", 3}}, .folders = {{"Inbox", 3}}, .tags = {}, .total = 3, .trashed = 2, .encrypted = 3};
  std::vector<TopicSummary> topics;
  for (int i = 1; i <= 7; ++i) topics.push_back({.titles = {"T" + std::to_string(i)}, .note_count = 2});
  EXPECT_EQ(build_statistics_answer(overview, topics, "Status?"),
            "Du har 3 noter i alt (og 2 noter i papirkurven).\n"
            "Typer: 3 tekstnoter.\n"
            "Mapper: alle ligger i «Inbox» (3).\n"
            "Største emner (noter om det samme):\n"
            "- 2 noter («T1» m.fl.)\n- 2 noter («T2» m.fl.)\n- 2 noter («T3» m.fl.)\n"
            "- 2 noter («T4» m.fl.)\n- 2 noter («T5» m.fl.)\n- 2 noter («T6» m.fl.)\n"
            "3 noter er krypteret, så deres indhold er ikke læst.");
}

// The total decides, not the presence of other data: sample topics are passed along and still must
// not show, and three trashed notes count as none.
TEST(LibraryAnswers, WithoutNotesOutsideTheTrashSayThereAreNoNotes) {
  const LibraryOverview empty{};
  const LibraryOverview only_trash{.total = 0, .trashed = 3};
  for (const LibraryOverview& overview : {empty, only_trash}) {
    SCOPED_TRACE(overview.trashed);
    EXPECT_EQ(build_statistics_answer(overview, sample_topics(), "Hvor mange noter?"), "Du har ingen noter endnu.");
    EXPECT_EQ(build_topics_answer(overview, sample_topics(), 2), "Du har ingen noter endnu.");
  }
  const std::vector<CatalogItem> trashed = {{.id = "x", .title = "Væk", .kind = "text", .trashed = true}};
  EXPECT_EQ(build_latest_notes_answer({}, {}, 0, 8), "Du har ingen noter endnu.");
  EXPECT_EQ(build_latest_notes_answer(trashed, {}, 0, 8), "Du har ingen noter endnu.");
}

// With offset -60 an hour is added to UTC: 23:30 on 4 March becomes 00:30 on 5 March, and the note
// from the last millisecond of 2024 is dated 1.1.2025.
TEST(BuildLatestNotesAnswer, ListsTheNewestNotesWithFolderAndLocalDate) {
  const CatalogInput catalog = sample_catalog();
  const std::vector<CatalogItem> items = catalog_items(catalog);
  // "a" and "b" share a time and go by id; the encrypted note is listed without its title; the
  // trashed note, though newest, is not listed.
  EXPECT_EQ(build_latest_notes_answer(items, catalog.folders, -60, 8),
            "Dine senest ændrede noter:\n"
            "- «Budget 2025» — Arbejde, 5.3.2025\n"
            "- «Uden titel» — Privat, 5.3.2025\n"
            "- «Krypteret note» — Arbejde, 15.1.2025\n"
            "- «Uden titel» — Inbox, 1.1.2025\n"
            "- «Formler» — Arbejde, 1.1.1970");
  EXPECT_EQ(build_latest_notes_answer(items, catalog.folders, 0, 2),
            "Dine senest ændrede noter:\n"
            "- «Budget 2025» — Arbejde, 4.3.2025\n"
            "- «Uden titel» — Privat, 4.3.2025");
}

// Here three titles fit on a line, so "Hotel" is shown, and "m.fl." goes because three titles
// cover three notes. The number of loose notes is passed in by the caller, and the counts are
// printed as given, without being made to add up to the total.
TEST(BuildTopicsAnswer, ListsTopicsAndTheNotesOutsideThem) {
  EXPECT_EQ(build_topics_answer(sample_overview(), sample_topics(), 4),
            "Du har 5 noter. De handler især om:\n"
            "- 4 noter («Budget», «Møde» m.fl.)\n"
            "- 2 noter (noter uden titel (stikord: opskrift, kage, mel))\n"
            "- 3 noter («Rejse», «Pakkeliste», «Hotel»)\n"
            "Dertil 4 noter uden fælles emne.");
  EXPECT_EQ(build_topics_answer(sample_overview(), {}, 1),
            "Du har 5 noter. De handler især om:\n"
            "- (Noterne er endnu ikke grupperet i emner.)\n"
            "Dertil 1 note uden fælles emne.");
  // With no loose notes the "Dertil" line is dropped, along with the newline before it.
  const LibraryOverview one{.kinds = {{"text", 1}}, .folders = {{"Inbox", 1}}, .total = 1};
  EXPECT_EQ(build_topics_answer(one, {}, 0),
            "Du har 1 note. De handler især om:\n- (Noterne er endnu ikke grupperet i emner.)");
}

// A loose note is labelled by its title, else by its preview, else "uden titel". The preview is
// cut to 60 characters, not bytes, and the space the cut ends on is kept, hence "så »".
TEST(BuildOverviewText, DescribesTheWholeLibrary) {
  const CatalogInput catalog = sample_catalog();
  const std::vector<CatalogItem> items = catalog_items(catalog);
  EXPECT_EQ(build_overview_text(items, sample_overview(), sample_topics(), sample_loose_notes(), -60, 7000),
            "Brugeren har 5 noter (ikke medregnet 1 i papirkurven).\n"
            "Typer: 2 tekstnoter, 1 tegning, 1 formelkort og 1 tekstnote.\n"
            "Mapper: flest i «Arbejde» (3), derefter «Inbox» (1) og «Privat» (1).\n"
            "Mest brugte tags: #arbejde (2), #økonomi (2) og #matematik (1).\n"
            "1 note er krypteret (indholdet er ikke læst).\n"
            "Emner — noter, der handler om det samme, er grupperet. Hver linje viser antallet og noternes titler:\n"
            "- 4 noter: «Budget», «Møde» m.fl.\n"
            "- 2 noter: noter uden titel (stikord: opskrift, kage, mel)\n"
            "- 3 noter: «Rejse», «Pakkeliste», «Hotel»\n"
            "Noter uden fælles emne med andre:\n"
            "- «Indkøb»\n"
            "- «Ærøskøbing færge: tjek køreplan før afgang på lørdag, og så »\n"
            "- «uden titel»\n"
            "- «uden titel»\n"
            // Neither the encrypted nor the untitled notes get a label; the trashed one is not counted.
            "Senest ændret: «Budget 2025» (5.3.2025), «Formler» (1.1.1970).");
}

// The total and the kinds line are written even with nothing to count, unlike the other sections.
// A budget of 0 has no room for the first line either.
TEST(BuildOverviewText, OfAnEmptyLibraryIsTheTotalAndAnEmptyKindsLine) {
  EXPECT_EQ(build_overview_text({}, LibraryOverview{}, {}, {}, 0, 7000),
            "Brugeren har 0 noter (ikke medregnet 0 i papirkurven).\nTyper: .");
  EXPECT_EQ(build_overview_text({}, LibraryOverview{}, {}, {}, 0, 0), "");
}

// The topics, the loose notes and the newest notes each have one entry more than their limit, so
// "E11", "L31" and "F" must be missing. The overview has no folders or tags, which removes those
// two lines.
TEST(BuildOverviewText, ShowsTenTopicsThirtyLooseNotesAndTheFiveNewestNotes) {
  std::vector<TopicSummary> topics;
  for (int i = 1; i <= 11; ++i) topics.push_back({.titles = {"E" + std::to_string(i)}, .note_count = 2});
  std::vector<LooseNote> loose;
  for (int i = 1; i <= 31; ++i) loose.push_back({.title = "L" + std::to_string(i)});
  // The third newest note has a placeholder title: it uses up its place, so "F" stays out.
  const std::vector<CatalogItem> items = {
      {.id = "a", .title = "A", .kind = "text", .updated_at_ms = 6 * 86400000LL},
      {.id = "b", .title = "B", .kind = "text", .updated_at_ms = 5 * 86400000LL},
      {.id = "c", .title = "Ny note", .kind = "text", .updated_at_ms = 4 * 86400000LL},
      {.id = "d", .title = "D", .kind = "text", .updated_at_ms = 3 * 86400000LL},
      {.id = "e", .title = "E", .kind = "text", .updated_at_ms = 2 * 86400000LL},
      {.id = "f", .title = "F", .kind = "text", .updated_at_ms = 1 * 86400000LL},
  };
  const LibraryOverview overview{.kinds = {{"text", 6}}, .total = 6};

  std::string expected =
      "Brugeren har 6 noter (ikke medregnet 0 i papirkurven).\n"
      "Typer: 6 tekstnoter.\n"
      "Emner — noter, der handler om det samme, er grupperet. Hver linje viser antallet og noternes titler:\n";
  for (int i = 1; i <= 10; ++i) expected += "- 2 noter: «E" + std::to_string(i) + "» m.fl.\n";
  expected += "Noter uden fælles emne med andre:\n";
  for (int i = 1; i <= 30; ++i) expected += "- «L" + std::to_string(i) + "»\n";
  expected += "Senest ændret: «A» (7.1.1970), «B» (6.1.1970), «D» (4.1.1970), «E» (3.1.1970).";
  EXPECT_EQ(build_overview_text(items, overview, topics, loose, 0, 7000), expected);
}

TEST(BuildOverviewText, SkipsALineThatDoesNotFitButTriesLaterOnes) {
  // Makes a tags line of 65 characters against 33 for the last line. When the tags line is tried,
  // 34 characters are left, so it is passed over while the shorter line and its newline still fit.
  const std::string tag = "et-meget-langt-tag-som-ikke-kan-komme-med";
  const std::vector<CatalogItem> items = {{.id = "p", .title = "Plan", .kind = "text", .tags = {tag}}};
  const LibraryOverview overview{.kinds = {{"text", 1}}, .folders = {{"Inbox", 1}}, .tags = {{tag, 1}}, .total = 1};
  const std::string_view total = "Brugeren har 1 note (ikke medregnet 0 i papirkurven).";
  const std::string_view kinds = "Typer: 1 tekstnote.";
  const std::string_view folders = "Mapper: alle ligger i «Inbox» (1).";
  const std::string_view recent = "Senest ændret: «Plan» (1.1.1970).";
  // Room for every line but the tags line, which is longer than the last line.
  const std::size_t budget = count_chars(total) + count_chars(kinds) + count_chars(folders) + count_chars(recent) + 4;

  // A line costs its characters plus one for a newline, the last line too, although the returned
  // text does not end in one; hence the 4 in the budget. With one character less the final line
  // drops out while the earlier ones stay.
  EXPECT_EQ(build_overview_text(items, overview, {}, {}, 0, budget), lines({total, kinds, folders, recent}));
  EXPECT_EQ(build_overview_text(items, overview, {}, {}, 0, budget - 1), lines({total, kinds, folders}));
}

}  // namespace
}  // namespace cairn::assistant
