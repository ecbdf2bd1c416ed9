#pragma once

// The pieces the library answers are written from: Danish lists, kind, folder and tag counts, topic
// lines, a recently changed note's label, and the budgeted line append of the overview text. Texts are
// in assistant/library_texts.h.
//
// Pure functions; any thread. Lengths count Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/library_catalog.h"
#include "assistant/topic_data.h"

namespace cairn::assistant {

// "" for no items, the item for one, else "a, b og c".
std::string join_danish_list(std::span<const std::string> items);

// One text per kind, in order: "{n} formelkort" for "formula", "{n} tegning(er)" for "canvas",
// "{n} tekstnote(r)" for every other kind.
std::vector<std::string> format_kind_counts(std::span<const CountEntry> kinds);

// For non-empty folders: "alle ligger i «a» (n)" for one folder, else "flest i «a» (n), derefter ..."
// with the next folders, at most kMaxFollowingFolders, as a Danish list.
std::string format_folder_counts(std::span<const CountEntry> folders);
inline constexpr std::size_t kMaxFollowingFolders = 4;

// Each folder as "«{name}» ({n})".
std::vector<std::string> format_folder_entries(std::span<const CountEntry> folders);

// Each tag as "#{tag} ({n})".
std::vector<std::string> format_tag_counts(std::span<const CountEntry> tags);

// The first `count` titles, each as "«{title}»".
std::vector<std::string> quote_titles(std::span<const std::string> titles, std::size_t count);

// The first `count` meaningful titles of the topic in « », joined by ", ", with " m.fl." when fewer
// titles are shown than the topic has notes. Without any meaningful title: "noter uden titel
// (stikord: ...)" with the first 3 keywords, or "noter uden titel" without keywords.
std::string format_topic_titles(const TopicSummary& topic, std::size_t count);
inline constexpr std::size_t kUntitledTopicKeywords = 3;

// "- {count noun} ({format_topic_titles})".
std::string format_topic_line(const TopicSummary& topic, std::size_t count);

// "«{title}» ({local date})", or none when the item's title is not meaningful.
std::optional<std::string> recent_note_label(const CatalogItem& item, std::int32_t tz_offset_minutes);

// Appends `line` and "\n" to `text` when the result has at most `budget_chars` characters; otherwise
// leaves `text` as it is, so that a later, shorter line may still fit.
void push_line_within_budget(std::string& text, std::size_t budget_chars, std::string_view line);

}  // namespace cairn::assistant
