#pragma once

// The Danish texts of the library answers: the statistics answer, the latest-notes list, the topics
// answer and the overview text the local model reads. A text with "{}" is a pattern whose holes
// fill_text fills in order; the others are whole texts or pieces used as they stand.
//
// Constants and one pure function; any thread.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cairn::assistant {

// Each "{}" of `pattern` replaced by the next value, left to right. Only the pattern is searched, so a
// value that itself holds "{}" (a note title can) is copied as it is. Holes without a value stay empty.
inline std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  std::size_t start = 0;
  while (true) {
    const std::size_t hole = pattern.find("{}", start);
    if (hole == std::string_view::npos) break;
    out.append(pattern.substr(start, hole - start));
    if (value != values.end()) out.append(*value++);
    start = hole + 2;
  }
  out.append(pattern.substr(start));
  return out;
}

// ---- Shared pieces ----

// The statistics, latest-notes and topics answer of a library without notes outside the trash.
inline constexpr std::string_view kNoNotesYetText = "Du har ingen noter endnu.";
// The folder of a note outside every folder the catalog lists.
inline constexpr std::string_view kInboxFolderName = "Inbox";
// Titles the interface gives new notes; compared lower-cased, they name nothing.
inline constexpr std::array<std::string_view, 4> kPlaceholderTitles = {"ny note", "ny tegning", "uden titel",
                                                                       "ikke ny note"};
inline constexpr std::string_view kOneNote = "{} note";
inline constexpr std::string_view kManyNotes = "{} noter";
inline constexpr std::string_view kListSeparator = ", ";
inline constexpr std::string_view kListLastSeparator = " og ";
// Day, month and year of a note's local date, without leading zeros.
inline constexpr std::string_view kLocalDate = "{}.{}.{}";

// ---- Kinds, folders, tags and topics ----

inline constexpr std::string_view kFormulaCount = "{} formelkort";
inline constexpr std::string_view kOneDrawing = "{} tegning";
inline constexpr std::string_view kManyDrawings = "{} tegninger";
inline constexpr std::string_view kOneTextNote = "{} tekstnote";
inline constexpr std::string_view kManyTextNotes = "{} tekstnoter";
inline constexpr std::string_view kOnlyFolder = "alle ligger i «{}» ({})";
inline constexpr std::string_view kLargestFolder = "flest i «{}» ({}), derefter {}";
inline constexpr std::string_view kFolderEntry = "«{}» ({})";
inline constexpr std::string_view kTagEntry = "#{} ({})";
inline constexpr std::string_view kQuotedTitle = "«{}»";
inline constexpr std::string_view kMoreTitlesSuffix = " m.fl.";
inline constexpr std::string_view kUntitledTopicWithKeywords = "noter uden titel (stikord: {})";
inline constexpr std::string_view kUntitledTopic = "noter uden titel";
inline constexpr std::string_view kTopicLine = "- {} ({})";
inline constexpr std::string_view kRecentNoteLabel = "«{}» ({})";

// ---- Statistics answer ----

inline constexpr std::string_view kStatisticsTotalLine = "Du har {} i alt{}.";
inline constexpr std::string_view kStatisticsTrashPart = " (og {} i papirkurven)";
inline constexpr std::string_view kKindsLine = "Typer: {}.";
inline constexpr std::string_view kFoldersLine = "Mapper: {}.";
inline constexpr std::string_view kTagsLine = "Mest brugte tags: {}.";
inline constexpr std::string_view kLargestTopicsLine = "Største emner (noter om det samme):";
inline constexpr std::string_view kOneEncryptedLine = "1 note er krypteret, så dens indhold er ikke læst.";
inline constexpr std::string_view kManyEncryptedLine = "{} noter er krypteret, så deres indhold er ikke læst.";

// ---- Latest-notes answer ----

inline constexpr std::string_view kLatestHeader = "Dine senest ændrede noter:";
inline constexpr std::string_view kLatestLine = "- «{}» — {}, {}";
inline constexpr std::string_view kEncryptedNoteTitle = "Krypteret note";
inline constexpr std::string_view kUntitledNoteTitle = "Uden titel";

// ---- Topics answer ----

inline constexpr std::string_view kTopicsHeader = "Du har {}. De handler især om:";
inline constexpr std::string_view kNoTopicsLine = "- (Noterne er endnu ikke grupperet i emner.)";
inline constexpr std::string_view kUnclusteredLine = "Dertil {} uden fælles emne.";

// ---- Overview text (read by the local model, not shown) ----

inline constexpr std::string_view kOverviewTotalLine = "Brugeren har {} (ikke medregnet {} i papirkurven).";
inline constexpr std::string_view kOverviewEncryptedLine = "{} er krypteret (indholdet er ikke læst).";
inline constexpr std::string_view kOverviewTopicsHeader =
    "Emner — noter, der handler om det samme, er grupperet. Hver linje viser antallet og noternes titler:";
inline constexpr std::string_view kOverviewTopicLine = "- {}: {}";
inline constexpr std::string_view kOverviewLooseHeader = "Noter uden fælles emne med andre:";
inline constexpr std::string_view kOverviewLooseLine = "- «{}»";
inline constexpr std::string_view kOverviewUntitledLabel = "uden titel";
inline constexpr std::string_view kOverviewRecentLine = "Senest ændret: {}.";

}  // namespace cairn::assistant
