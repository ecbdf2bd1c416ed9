#pragma once

// The Danish answers to questions about the library as a whole, written from the catalog counts and
// the topics without reading any note's content: the statistics answer, the list of the most recently
// changed notes, the topics answer, and the overview text the local model is given for an overview
// question. Texts are in assistant/library_texts.h.
//
// Pure functions that cannot fail; any thread. Lengths count Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "assistant/library_catalog.h"
#include "assistant/records.h"
#include "assistant/topic_data.h"

namespace cairn::assistant {

inline constexpr std::size_t kLatestNotesShown = 8;
inline constexpr std::size_t kOverviewBudgetChars = 7000;
inline constexpr std::size_t kStatisticsTopics = 6;
inline constexpr std::size_t kStatisticsTopicTitles = 2;
inline constexpr std::size_t kTopicsAnswerTopics = 6;
inline constexpr std::size_t kTopicsAnswerTopicTitles = 3;
inline constexpr std::size_t kOverviewTopics = 10;
inline constexpr std::size_t kOverviewTopicTitles = 5;
inline constexpr std::size_t kOverviewLooseNotes = 30;
inline constexpr std::size_t kOverviewLoosePreviewChars = 60;
inline constexpr std::size_t kOverviewRecentNotes = 5;

// "Du har ingen noter endnu." when nothing is outside the trash. Otherwise the total line, then the
// lines of what the question asks about: folders (a word beginning "mappe"), kinds ("type", "slags",
// "tekst", "formel", "tegning"), tags ("tag"), topics ("emne", "tema", "handler"); a question that
// asks about none of them gets every line, the encrypted-notes line included.
std::string build_statistics_answer(const LibraryOverview& overview, std::span<const TopicSummary> topics,
                                    std::string_view question);

// "Dine senest ændrede noter:" and one line per note of the first `count` outside the trash, newest
// first: "- «{title}» — {folder}, {local date}". An encrypted note reads "Krypteret note", a note
// without a meaningful title "Uden titel". "Du har ingen noter endnu." when none is outside the trash.
std::string build_latest_notes_answer(std::span<const CatalogItem> items, std::span<const CatalogFolderInput> folders,
                                      std::int32_t tz_offset_minutes, std::size_t count);

// The total, the first topics with up to three titles each (or a line saying the notes are not yet
// grouped), and how many notes share no topic. "Du har ingen noter endnu." when nothing is outside
// the trash.
std::string build_topics_answer(const LibraryOverview& overview, std::span<const TopicSummary> topics,
                                std::size_t unclustered_count);

// Counts, kinds, folders, tags, encrypted notes, topics, loose notes and the recently changed notes,
// line by line; a line that would pass `budget_chars` is left out and later lines are still tried.
// Without a trailing line break. The dates of recently changed notes are local to `tz_offset_minutes`.
std::string build_overview_text(std::span<const CatalogItem> items, const LibraryOverview& overview,
                                std::span<const TopicSummary> topics, std::span<const LooseNote> unclustered,
                                std::int32_t tz_offset_minutes, std::size_t budget_chars);

}  // namespace cairn::assistant
