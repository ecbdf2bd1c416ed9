/*
 * Checks how the catalog becomes notes and counts, and the small formatting rules the Danish
 * answers rest on. An incoming note is first turned into an item, which strips what an encrypted
 * one must not show, and such items are then counted together with the folder list. The helpers
 * for folder names, titles and dates handle one value at a time and are driven by tables of edge
 * cases.
 */
#include "assistant/library_catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/library_fixture.h"

namespace cairn::assistant {
namespace {

using testing::sample_catalog;

// Title and tags are dropped while the item is made, so code working on items has neither to show
// by mistake. The id, folder, time and the flag itself stay, because the note is still counted and
// listed.
TEST(CatalogNoteItem, KeepsNeitherTitleNorTagsOfAnEncryptedNote) {
  const CatalogNoteInput encrypted = {.id = "d",
                                      .title = "Hemmelig plan",
                                      .folder_id = "f1",
                                      .kind = "text",
                                      .updated_at_ms = 17,
                                      .encrypted = true,
                                      .tags = {"privat"}};
  EXPECT_EQ(catalog_note_item(encrypted), (CatalogItem{.id = "d",
                                                       .title = "",
                                                       .kind = "text",
                                                       .tags = {},
                                                       .folder_id = "f1",
                                                       .updated_at_ms = 17,
                                                       .encrypted = true,
                                                       .trashed = false}));
}

// A repeated tag and a time before 1970 pass through unchanged; counting and date formatting deal
// with them later.
TEST(CatalogNoteItem, ReadsANoteWithoutKindAsText) {
  const CatalogNoteInput plain = {.id = "n", .title = "Plan", .updated_at_ms = -5, .trashed = true, .tags = {"a", "a"}};
  EXPECT_EQ(catalog_note_item(plain), (CatalogItem{.id = "n",
                                                   .title = "Plan",
                                                   .kind = "text",
                                                   .tags = {"a", "a"},
                                                   .folder_id = std::nullopt,
                                                   .updated_at_ms = -5,
                                                   .encrypted = false,
                                                   .trashed = true}));
}

// Entries run from the largest count down. On equal counts the name decides, so canvas, formula
// and pdf follow in that order, and Inbox precedes Privat. Text reaches 2 because note "a" is
// given no kind.
TEST(BuildLibraryOverview, CountsTheSampleLibrary) {
  const CatalogInput catalog = sample_catalog();
  const std::vector<CatalogItem> items = catalog_items(catalog);
  // The trashed formula note counts nowhere but in `trashed`; the encrypted note's tag is gone; the
  // two folders named "Arbejde" share one entry; the unknown folder id counts as Inbox.
  EXPECT_EQ(build_library_overview(items, catalog.folders),
            (LibraryOverview{
                .kinds = {{"text", 2}, {"canvas", 1}, {"formula", 1}, {"pdf", 1}},
                .folders = {{"Arbejde", 3}, {"Inbox", 1}, {"Privat", 1}},
                .tags = {{"arbejde", 2}, {"økonomi", 2}, {"matematik", 1}},
                .total = 5,
                .trashed = 1,
                .encrypted = 1,
            }));
}

// Seven different tags compete for six places, and "Æble" is the one left out. Case is not folded,
// so "Budget" and "budget" have an entry each.
TEST(BuildLibraryOverview, KeepsSixTagsWithTiesInByteOrder) {
  const std::vector<CatalogItem> items = {
      {.id = "1", .kind = "text", .tags = {"zebra", "Æble", "arbejde", "Budget", "budget"}},
      {.id = "2", .kind = "text", .tags = {"zebra", "ZZ", "a", "zebra"}},
  };
  // "zebra" is given twice on one note and counts twice. Upper-case ASCII sorts before lower-case,
  // and "Æ" (0xC3 0x86) after every ASCII letter; "zebra" and "Æble" fall out after the cut.
  EXPECT_EQ(build_library_overview(items, {}).tags,
            (std::vector<CountEntry>{{"zebra", 3}, {"Budget", 1}, {"ZZ", 1}, {"a", 1}, {"arbejde", 1}, {"budget", 1}}));
}

// The trash goes before the other flags: the first note is encrypted too but raises `trashed`
// alone, and its kind and tag are not counted.
TEST(BuildLibraryOverview, ALibraryOfOnlyTrashedNotesHasNoTotal) {
  const std::vector<CatalogItem> items = {
      {.id = "1", .kind = "text", .tags = {"a"}, .encrypted = true, .trashed = true},
      {.id = "2", .kind = "canvas", .trashed = true},
  };
  EXPECT_EQ(build_library_overview(items, {}), (LibraryOverview{.total = 0, .trashed = 2, .encrypted = 0}));
}

// The fallback depends on whether the id is found, not on the name: "f2" gives its empty name, not
// Inbox. With "f1" listed twice the first entry wins.
TEST(FolderName, FallsBackToInbox) {
  const std::vector<CatalogFolderInput> folders = {{"f1", "Arbejde"}, {"f1", "Dublet"}, {"f2", ""}};
  struct Case {
    std::string_view name;
    std::optional<std::string> folder_id;
    std::vector<CatalogFolderInput> folders;
    std::string_view expected;
  };
  const Case cases[] = {
      {"listed folder, the first of a repeated id", "f1", folders, "Arbejde"},
      {"a listed folder with an empty name", "f2", folders, ""},
      {"no folder id", std::nullopt, folders, "Inbox"},
      {"folder id the catalog does not list", "f9", folders, "Inbox"},
      {"catalog without folders", "f1", {}, "Inbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CatalogItem item{.id = "n", .kind = "text", .folder_id = c.folder_id};
    EXPECT_EQ(folder_name(item, c.folders), c.expected);
  }
}

// The title is trimmed, then compared as a whole and without regard to case with the placeholders;
// that is why "Ny note 2" survives. A kept title comes back trimmed but with its own case.
TEST(MeaningfulTitle, DropsBlankAndPlaceholderTitles) {
  struct Case {
    std::string_view name;
    std::string_view title;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"trimmed", "  Budget \n", "Budget"},
      {"empty", "", std::nullopt},
      {"white space only, no-break space included", " \u00a0\t", std::nullopt},
      {"new note in another case", "Ny Note", std::nullopt},
      {"new drawing upper-cased", " NY TEGNING ", std::nullopt},
      {"untitled", "Uden titel", std::nullopt},
      {"not a new note", "Ikke ny note", std::nullopt},
      {"placeholder with more words", "Ny note 2", "Ny note 2"},
      {"the English placeholder is a title here", "untitled", "untitled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meaningful_title(c.title), c.expected);
  }
}

TEST(CountNoun, IsSingularOnlyForOne) {
  EXPECT_EQ(count_noun(0), "0 noter");
  EXPECT_EQ(count_noun(1), "1 note");
  EXPECT_EQ(count_noun(2), "2 noter");
}

// The offset is subtracted, as with JavaScript's getTimezoneOffset: -60 means an hour east of UTC.
// For 1741131000000 that adds 3600000 ms and moves 23:30 to 00:30 on the next day.
TEST(FormatLocalDate, CountsDaysWhereTheCatalogsClockIs) {
  struct Case {
    std::string_view name;
    std::int64_t updated_at_ms;
    std::int32_t tz_offset_minutes;
    std::string_view expected;
  };
  // Days must be rounded down, not toward zero: -1 ms divided by 86400000 would truncate to day 0,
  // 1.1.1970, where day -1, 31.12.1969, is right. In the last two rows, applying the offset in
  // 64-bit milliseconds would overflow, as up to 2147483648 minutes of 60000 ms come on top of the
  // extreme value.
  const Case cases[] = {
      {"23:30 UTC is the next day an hour east", 1741131000000, -60, "5.3.2025"},
      {"23:30 UTC in UTC", 1741131000000, 0, "4.3.2025"},
      {"midnight UTC is the day before an hour west", 1741132800000, 60, "4.3.2025"},
      {"the last millisecond of a day", 1741132799999, 0, "4.3.2025"},
      {"a millisecond before 1970 rounds down", -1, 0, "31.12.1969"},
      {"a millisecond before 1970 an hour east", -1, -60, "1.1.1970"},
      {"leap day of a year divisible by 400", 951825600000, 0, "29.2.2000"},
      {"1900 has no leap day", -2203891200000 - 60000, 0, "28.2.1900"},
      {"first day of the shifted calendar, year 0", -719468LL * 86400000, 0, "1.3.0"},
      {"the day before it, the leap day of year 0", -719469LL * 86400000, 0, "29.2.0"},
      {"a year before the common era", -719468LL * 86400000 - 366LL * 86400000, 0, "1.3.-1"},
      {"the latest time, furthest west", std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int32_t>::min(), "9.9.292283077"},
      {"the earliest time, furthest east", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int32_t>::max(), "23.4.-292279138"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_local_date(c.updated_at_ms, c.tz_offset_minutes), c.expected);
  }
}

}  // namespace
}  // namespace cairn::assistant
