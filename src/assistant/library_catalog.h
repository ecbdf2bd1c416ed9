#pragma once

// The library as the library answers see it: the catalog notes the page sends with a question, made
// into CatalogItem values, and the counts over them (LibraryOverview). Also the small readings every
// library answer shares: a note's folder, whether its title names anything, its local date, the
// newest-first order and the Danish count noun.
//
// No note content is read here; an encrypted note is known only by its kind, folder and dates.
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.h"

namespace cairn::assistant {

// One note of the catalog.
struct CatalogItem {
  std::string id = {};
  std::string title = {};              // empty for an encrypted note
  std::string kind = {};               // "text", "pdf", "canvas", "formula" or anything the page sends
  std::vector<std::string> tags = {};  // empty for an encrypted note
  std::optional<std::string> folder_id = {};
  std::int64_t updated_at_ms = 0;  // milliseconds since 1970-01-01 UTC
  bool encrypted = false;
  bool trashed = false;

  bool operator==(const CatalogItem&) const = default;
};

// A catalog note as an item: an absent kind is "text"; an encrypted note keeps neither its title nor
// its tags, so nothing of its content reaches an answer or a model.
CatalogItem catalog_note_item(const CatalogNoteInput& note);
// Every note of the catalog, in catalog order.
std::vector<CatalogItem> catalog_items(const CatalogInput& catalog);

// A text and how many notes carry it.
struct CountEntry {
  std::string text = {};
  std::uint64_t count = 0;

  bool operator==(const CountEntry&) const = default;
};

// The counts of a library. Each list runs from the largest count down, equal counts by text in
// ascending byte order. Trashed notes count only toward `trashed`.
struct LibraryOverview {
  std::vector<CountEntry> kinds = {};    // one entry per kind
  std::vector<CountEntry> folders = {};  // one entry per folder name (two folders of one name share it)
  std::vector<CountEntry> tags = {};     // the first kMaxOverviewTags after sorting
  std::uint64_t total = 0;               // notes outside the trash
  std::uint64_t trashed = 0;
  std::uint64_t encrypted = 0;  // encrypted notes outside the trash

  bool operator==(const LibraryOverview&) const = default;
};

inline constexpr std::size_t kMaxOverviewTags = 6;

// Counts every item in catalog order; a tag given twice on one note counts twice.
LibraryOverview build_library_overview(std::span<const CatalogItem> items, std::span<const CatalogFolderInput> folders);

// The name of the first listed folder whose id is the item's folder id; kInboxFolderName when the item
// has no folder id or no listed folder has it. The view points into `folders` or is static.
std::string_view folder_name(const CatalogItem& item, std::span<const CatalogFolderInput> folders);

// The title trimmed of white space; none when that is empty or, lower-cased, one of the placeholder
// titles new notes get. The view points into `title`.
std::optional<std::string_view> meaningful_title(std::string_view title);

// "1 note", else "{n} noter" (also "0 noter").
std::string count_noun(std::uint64_t n);

// The calendar date of `updated_at_ms` where the clock reads UTC minus `tz_offset_minutes` (the page's
// offset: -60 is one hour east of UTC), as "{day}.{month}.{year}" without leading zeros ("5.3.2025").
// Whole seconds count, rounded down, also before 1970; the calendar is the proleptic Gregorian one.
std::string format_local_date(std::int64_t updated_at_ms, std::int32_t tz_offset_minutes);

// The items newest first; equal times by id in ascending byte order, then in their given order.
void sort_latest_first(std::vector<const CatalogItem*>& items);

}  // namespace cairn::assistant
