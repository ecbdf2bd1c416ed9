/*
 * Reduces the catalog's notes to the counts, names and dates that answers are written from. Notes
 * become items first, and build_library_overview then walks the items once, tallying into ordered
 * maps that sorted_counts turns into ranked lists. Nothing is kept between calls. The views
 * returned for folder names and titles borrow from the arguments, so those must outlive them.
 */
#include "assistant/library_catalog.h"

#include <algorithm>
#include <map>

#include "assistant/library_texts.h"
#include "base/civil_date.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

constexpr std::string_view kDefaultKind = "text";
constexpr std::int64_t kSecondsPerDay = 86400;

// Division rounding toward minus infinity, so that times before 1970 fall on the day before.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  // Integer division truncates toward zero, which is one too high when a remainder is left and the
  // signs differ: -1 / 1000 gives 0 and is corrected to -1, while -2000 / 1000 is exact and stays
  // -2. The divisor must not be zero.
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

std::vector<CountEntry> sorted_counts(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<CountEntry> entries;
  entries.reserve(counts.size());
  for (const auto& [text, count] : counts) entries.push_back({text, count});
  // The map already holds the texts in byte order, so a stable sort by count keeps ties in that order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CountEntry& a, const CountEntry& b) { return a.count > b.count; });
  return entries;
}

}  // namespace

CatalogItem catalog_note_item(const CatalogNoteInput& note) {
  CatalogItem item;
  item.id = note.id;
  item.kind = note.kind.value_or(std::string(kDefaultKind));
  item.folder_id = note.folder_id;
  item.updated_at_ms = note.updated_at_ms;
  item.encrypted = note.encrypted;
  item.trashed = note.trashed;
  // An encrypted item keeps the empty defaults for both fields, so it later adds nothing to the
  // tag counts and has no meaningful title.
  if (!note.encrypted) {
    item.title = note.title;
    item.tags = note.tags;
  }
  return item;
}

std::vector<CatalogItem> catalog_items(const CatalogInput& catalog) {
  std::vector<CatalogItem> items;
  items.reserve(catalog.notes.size());
  for (const CatalogNoteInput& note : catalog.notes) items.push_back(catalog_note_item(note));
  return items;
}

LibraryOverview build_library_overview(std::span<const CatalogItem> items,
                                       std::span<const CatalogFolderInput> folders) {
  LibraryOverview overview;
  std::map<std::string, std::uint64_t> kinds;
  std::map<std::string, std::uint64_t> folder_counts;
  std::map<std::string, std::uint64_t> tags;
  for (const CatalogItem& item : items) {
    // Leaving before the other tallies means a note both trashed and encrypted raises only the
    // trash count, and the kind counts and the folder counts each add up to the total.
    if (item.trashed) {
      ++overview.trashed;
      continue;
    }
    ++overview.total;
    if (item.encrypted) ++overview.encrypted;
    ++kinds[item.kind];
    // A note whose folder id is not listed is counted under the inbox name, together with any
    // listed folder of that name.
    ++folder_counts[std::string(folder_name(item, folders))];
    for (const std::string& tag : item.tags) ++tags[tag];
  }
  overview.kinds = sorted_counts(kinds);
  overview.folders = sorted_counts(folder_counts);
  overview.tags = sorted_counts(tags);
  // The cut has to follow the sort. Cutting the map's order instead would drop tags by spelling
  // rather than by use.
  if (overview.tags.size() > kMaxOverviewTags) overview.tags.resize(kMaxOverviewTags);
  return overview;
}

std::string_view folder_name(const CatalogItem& item, std::span<const CatalogFolderInput> folders) {
  if (item.folder_id.has_value()) {
    for (const CatalogFolderInput& folder : folders) {
      if (folder.id == *item.folder_id) return folder.name;
    }
  }
  return kInboxFolderName;
}

std::optional<std::string_view> meaningful_title(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  if (trimmed.empty()) return std::nullopt;
  // The lowered copy serves only the comparison; a view into it would dangle after the return. The
  // whole title must match, so "Ny Note" names nothing but "ny note 2" is kept.
  const std::string lowered = to_lower(trimmed);
  for (const std::string_view placeholder : kPlaceholderTitles) {
    if (lowered == placeholder) return std::nullopt;
  }
  return trimmed;
}

std::string count_noun(std::uint64_t n) { return fill_text(n == 1 ? kOneNote : kManyNotes, {std::to_string(n)}); }

std::string format_local_date(std::int64_t updated_at_ms, std::int32_t tz_offset_minutes) {
  // Both terms are far from the 64-bit limits: milliseconds / 1000 and a 32-bit count of minutes × 60.
  const std::int64_t seconds = floor_div(updated_at_ms, 1000) - 60 * static_cast<std::int64_t>(tz_offset_minutes);
  // Time 0 with an offset of 60 gives -3600 seconds, which floors to day -1, that is 31.12.1969.
  // Truncation would give day 0 and the wrong date.
  const CivilDate date = civil_date_from_days(floor_div(seconds, kSecondsPerDay));
  return fill_text(kLocalDate, {std::to_string(date.day), std::to_string(date.month), std::to_string(date.year)});
}

// Only the pointers move. Each must be non-null, since the comparison reads through it.
void sort_latest_first(std::vector<const CatalogItem*>& items) {
  std::stable_sort(items.begin(), items.end(), [](const CatalogItem* a, const CatalogItem* b) {
    if (a->updated_at_ms != b->updated_at_ms) return a->updated_at_ms > b->updated_at_ms;
    return a->id < b->id;
  });
}

}  // namespace cairn::assistant
