/*
 * Fills the Danish patterns with counts, titles and dates. Entries are written in the order they
 * arrive and nothing is sorted here, so the folder phrase relies on a list already ranked by
 * count. A topic line is built from the inside out: meaningful titles are picked, quoted and
 * joined, then set beside the note count.
 */
#include "assistant/library_format.h"

#include <algorithm>

#include "assistant/library_texts.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

constexpr std::string_view kFormulaKind = "formula";
constexpr std::string_view kCanvasKind = "canvas";

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

}  // namespace

std::string join_danish_list(std::span<const std::string> items) {
  // Handling the empty list here also keeps size() - 1 below from wrapping around.
  if (items.size() <= 1) return items.empty() ? std::string() : items.front();
  // Joins all but the last item. With two items that part is a single item, so the result is "a og
  // b" without a comma.
  std::string out = join(items.first(items.size() - 1), kListSeparator);
  out.append(kListLastSeparator).append(items.back());
  return out;
}

std::vector<std::string> format_kind_counts(std::span<const CountEntry> kinds) {
  std::vector<std::string> out;
  out.reserve(kinds.size());
  for (const CountEntry& kind : kinds) {
    std::string_view pattern;
    if (kind.text == kFormulaKind) {
      pattern = kFormulaCount;
    } else if (kind.text == kCanvasKind) {
      pattern = kind.count == 1 ? kOneDrawing : kManyDrawings;
    } else {
      // Entries are not merged: 3 of kind "text" and 1 of kind "pdf" give "3 tekstnoter" and "1
      // tekstnote" as separate texts.
      pattern = kind.count == 1 ? kOneTextNote : kManyTextNotes;
    }
    out.push_back(fill_text(pattern, {std::to_string(kind.count)}));
  }
  return out;
}

std::string format_folder_counts(std::span<const CountEntry> folders) {
  if (folders.empty()) return {};
  const CountEntry& largest = folders.front();
  const std::string count = std::to_string(largest.count);
  // Returning here guarantees at least one following folder below, so the text after "derefter" is
  // never empty.
  if (folders.size() == 1) return fill_text(kOnlyFolder, {largest.text, count});
  // Seven folders give min(6, 4) = 4, so the last two go unmentioned; three folders give min(2, 4)
  // = 2, which keeps the subspan within the list.
  const auto following = folders.subspan(1, std::min(folders.size() - 1, kMaxFollowingFolders));
  return fill_text(kLargestFolder, {largest.text, count, join_danish_list(format_folder_entries(following))});
}

std::vector<std::string> format_folder_entries(std::span<const CountEntry> folders) {
  std::vector<std::string> out;
  out.reserve(folders.size());
  for (const CountEntry& folder : folders) {
    out.push_back(fill_text(kFolderEntry, {folder.text, std::to_string(folder.count)}));
  }
  return out;
}

std::vector<std::string> format_tag_counts(std::span<const CountEntry> tags) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (const CountEntry& tag : tags) out.push_back(fill_text(kTagEntry, {tag.text, std::to_string(tag.count)}));
  return out;
}

std::vector<std::string> quote_titles(std::span<const std::string> titles, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < titles.size() && i < count; ++i) out.push_back(fill_text(kQuotedTitle, {titles[i]}));
  return out;
}

std::string format_topic_titles(const TopicSummary& topic, std::size_t count) {
  std::vector<std::string> meaningful;
  for (const std::string& title : topic.titles) {
    // Filtering comes before the limit of `count` is applied, so placeholder titles do not use up
    // places that real titles could fill.
    if (const auto kept = meaningful_title(title)) meaningful.emplace_back(*kept);
  }
  if (meaningful.empty()) {
    if (topic.keywords.empty()) return std::string(kUntitledTopic);
    // The minimum matters because asking a span for more elements than it has is undefined
    // behaviour.
    const std::size_t shown = std::min(topic.keywords.size(), kUntitledTopicKeywords);
    return fill_text(kUntitledTopicWithKeywords, {join(std::span(topic.keywords).first(shown), kListSeparator)});
  }
  const std::vector<std::string> quoted = quote_titles(meaningful, count);
  std::string out = join(quoted, kListSeparator);
  // The comparison is with the notes, not with the titles found: two quoted titles for a topic of
  // five notes get the suffix, even when the other three notes are untitled.
  if (quoted.size() < topic.note_count) out.append(kMoreTitlesSuffix);
  return out;
}

std::string format_topic_line(const TopicSummary& topic, std::size_t count) {
  return fill_text(kTopicLine, {count_noun(topic.note_count), format_topic_titles(topic, count)});
}

std::optional<std::string> recent_note_label(const CatalogItem& item, std::int32_t tz_offset_minutes) {
  // An encrypted item has an empty title and therefore gets no label.
  const auto title = meaningful_title(item.title);
  if (!title.has_value()) return std::nullopt;
  return fill_text(kRecentNoteLabel, {*title, format_local_date(item.updated_at_ms, tz_offset_minutes)});
}

void push_line_within_budget(std::string& text, std::size_t budget_chars, std::string_view line) {
  // The 1 is the newline. With a budget of 10 and 4 characters already written, a line of 5 fits
  // exactly, while a line of 6 makes 11 and is left out.
  if (count_chars(text) + count_chars(line) + 1 > budget_chars) return;
  text.append(line).append("\n");
}

}  // namespace cairn::assistant
