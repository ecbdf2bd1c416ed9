/*
 * Builds Danish texts about the whole library from counts, topics and catalog items that the
 * caller has already gathered. Each public function collects lines by filling templates: three of
 * them join the lines into an answer, while build_overview_text pushes each line against a
 * character budget. The helpers that word the kinds, folders and tags lines are shared by the
 * statistics answer and the overview text, so a change to one shows in both. Topics are taken in
 * the order given, and only notes are sorted here.
 */
#include "assistant/library_answers.h"

#include <algorithm>
#include <vector>

#include "assistant/keywords.h"
#include "assistant/library_format.h"
#include "assistant/library_texts.h"
#include "base/text.h"

namespace cairn::assistant {
namespace {

// What a statistics question asks about. Word beginnings, so that Danish endings ("mapperne",
// "typer", "emnerne") still count; each prefix is also the least length of its word.
struct AskedAspects {
  bool folders = false;
  bool kinds = false;
  bool tags = false;
  bool topics = false;

  // False means the question named no aspect, which the statistics answer treats as a request for
  // all of them.
  bool any() const { return folders || kinds || tags || topics; }
};

AskedAspects asked_aspects(std::string_view question) {
  // Must stay alive through the loop, since the collected words are views into it.
  const std::string lowered = to_lower(question);
  AskedAspects asked;
  for (const std::string_view word : collect_words(lowered)) {
    // The flags do not exclude each other: "mapper og tags" sets both folders and tags, and the
    // answer then holds both lines.
    auto begins = [word](std::string_view prefix) { return word.starts_with(prefix); };
    if (begins("mappe")) asked.folders = true;
    if (begins("type") || begins("slags") || begins("tekst") || begins("formel") || begins("tegning")) {
      asked.kinds = true;
    }
    if (begins("tag")) asked.tags = true;
    if (begins("emne") || begins("tema") || begins("handler")) asked.topics = true;
  }
  return asked;
}

// Breaks go only between lines, so the result has no trailing one, and an empty list gives an
// empty string.
std::string join_lines(std::span<const std::string> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.append("\n");
    out.append(lines[i]);
  }
  return out;
}

std::string kinds_line(const LibraryOverview& overview) {
  return fill_text(kKindsLine, {join_danish_list(format_kind_counts(overview.kinds))});
}

// Has no wording for an empty list; both callers leave the line out when there are no folders, and
// do the same for tags.
std::string folders_line(const LibraryOverview& overview) {
  return fill_text(kFoldersLine, {format_folder_counts(overview.folders)});
}

std::string tags_line(const LibraryOverview& overview) {
  return fill_text(kTagsLine, {join_danish_list(format_tag_counts(overview.tags))});
}

// Items that pass `keep`, newest first.
template <class Keep>
std::vector<const CatalogItem*> latest_items(std::span<const CatalogItem> items, Keep keep) {
  // Pointers into the caller's items, which avoids copying them for the sort; they hold only as
  // long as that array lives and is not moved.
  std::vector<const CatalogItem*> kept;
  for (const CatalogItem& item : items) {
    if (keep(item)) kept.push_back(&item);
  }
  sort_latest_first(kept);
  return kept;
}

// Falls back from a meaningful title to the start of the preview and then to a fixed label, so
// every loose note gets some text.
std::string loose_note_label(const LooseNote& note) {
  if (const auto title = meaningful_title(note.title)) return std::string(*title);
  if (note.preview.has_value()) {
    // Cut before the blank test: a preview whose first 60 characters are all white space counts as
    // blank, even if text follows later.
    std::string start = truncate_chars(*note.preview, kOverviewLoosePreviewChars);
    if (!trim_white_space(start).empty()) return start;
  }
  return std::string(kOverviewUntitledLabel);
}

}  // namespace

std::string build_statistics_answer(const LibraryOverview& overview, std::span<const TopicSummary> topics,
                                    std::string_view question) {
  // The total leaves out the trash, so a library with only trashed notes ends here and its trash
  // is not mentioned.
  if (overview.total == 0) return std::string(kNoNotesYetText);
  const AskedAspects asked = asked_aspects(question);
  const bool all = !asked.any();

  std::vector<std::string> lines;
  // With nothing in the trash this is empty, and its place in the total line is filled with
  // nothing.
  const std::string trash =
      overview.trashed > 0 ? fill_text(kStatisticsTrashPart, {count_noun(overview.trashed)}) : std::string();
  lines.push_back(fill_text(kStatisticsTotalLine, {count_noun(overview.total), trash}));
  if (all || asked.kinds) lines.push_back(kinds_line(overview));
  // A question about folders in a library without any gets only the total line; tags and topics
  // behave the same way.
  if ((all || asked.folders) && !overview.folders.empty()) lines.push_back(folders_line(overview));
  if ((all || asked.tags) && !overview.tags.empty()) lines.push_back(tags_line(overview));
  if ((all || asked.topics) && !topics.empty()) {
    lines.emplace_back(kLargestTopicsLine);
    // span::first requires a count no larger than the span, hence the min: four topics give four
    // lines, nine give six.
    for (const TopicSummary& topic : topics.first(std::min(topics.size(), kStatisticsTopics))) {
      lines.push_back(format_topic_line(topic, kStatisticsTopicTitles));
    }
  }
  // Tied to `all` because no word in a question can ask for encrypted notes by themselves. The
  // singular has a text of its own.
  if (all && overview.encrypted > 0) {
    lines.push_back(overview.encrypted == 1 ? std::string(kOneEncryptedLine)
                                            : fill_text(kManyEncryptedLine, {std::to_string(overview.encrypted)}));
  }
  return join_lines(lines);
}

std::string build_latest_notes_answer(std::span<const CatalogItem> items, std::span<const CatalogFolderInput> folders,
                                      std::int32_t tz_offset_minutes, std::size_t count) {
  // Encrypted notes are kept here, unlike in the overview text; they take a place in the list
  // under a fixed title.
  const std::vector<const CatalogItem*> latest =
      latest_items(items, [](const CatalogItem& item) { return !item.trashed; });
  if (latest.empty()) return std::string(kNoNotesYetText);

  std::vector<std::string> lines = {std::string(kLatestHeader)};
  // Stops at whichever runs out first, the notes or `count`; a `count` of 0 leaves just the
  // header.
  for (std::size_t i = 0; i < latest.size() && i < count; ++i) {
    const CatalogItem& item = *latest[i];
    std::string_view title = kUntitledNoteTitle;
    // Tested before the title, so whatever title an encrypted item carries is never shown.
    if (item.encrypted) {
      title = kEncryptedNoteTitle;
    } else if (const auto meaningful = meaningful_title(item.title)) {
      title = *meaningful;
    }
    lines.push_back(fill_text(
        kLatestLine, {title, folder_name(item, folders), format_local_date(item.updated_at_ms, tz_offset_minutes)}));
  }
  return join_lines(lines);
}

std::string build_topics_answer(const LibraryOverview& overview, std::span<const TopicSummary> topics,
                                std::size_t unclustered_count) {
  if (overview.total == 0) return std::string(kNoNotesYetText);
  std::vector<std::string> lines = {fill_text(kTopicsHeader, {count_noun(overview.total)})};
  for (const TopicSummary& topic : topics.first(std::min(topics.size(), kTopicsAnswerTopics))) {
    lines.push_back(format_topic_line(topic, kTopicsAnswerTopicTitles));
  }
  // The loop above adds nothing without topics, so this line follows the header directly. The line
  // about ungrouped notes can still come after it.
  if (topics.empty()) lines.emplace_back(kNoTopicsLine);
  if (unclustered_count > 0) lines.push_back(fill_text(kUnclusteredLine, {count_noun(unclustered_count)}));
  return join_lines(lines);
}

std::string build_overview_text(std::span<const CatalogItem> items, const LibraryOverview& overview,
                                std::span<const TopicSummary> topics, std::span<const LooseNote> unclustered,
                                std::int32_t tz_offset_minutes, std::size_t budget_chars) {
  std::string text;
  // Each line goes through the budget check, so the order of the calls is also the order of
  // priority: early lines take the room, and the recent notes at the end are the likeliest to be
  // dropped.
  auto push = [&](std::string_view line) { push_line_within_budget(text, budget_chars, line); };

  // Unlike the statistics answer, this states the trash count even when it is 0, and an empty
  // library gets no early return.
  push(fill_text(kOverviewTotalLine, {count_noun(overview.total), std::to_string(overview.trashed)}));
  push(kinds_line(overview));
  if (!overview.folders.empty()) push(folders_line(overview));
  if (!overview.tags.empty()) push(tags_line(overview));
  if (overview.encrypted > 0) push(fill_text(kOverviewEncryptedLine, {count_noun(overview.encrypted)}));
  if (!topics.empty()) {
    push(kOverviewTopicsHeader);
    for (const TopicSummary& topic : topics.first(std::min(topics.size(), kOverviewTopics))) {
      push(fill_text(kOverviewTopicLine,
                     {count_noun(topic.note_count), format_topic_titles(topic, kOverviewTopicTitles)}));
    }
  }
  if (!unclustered.empty()) {
    push(kOverviewLooseHeader);
    // Clamped for the same reason as the topics: first() must not be asked for more than the span
    // holds.
    for (const LooseNote& note : unclustered.first(std::min(unclustered.size(), kOverviewLooseNotes))) {
      push(fill_text(kOverviewLooseLine, {loose_note_label(note)}));
    }
  }

  // Encrypted notes stay out: their titles are not known, and their dates alone tell the model nothing.
  const std::vector<const CatalogItem*> recent =
      latest_items(items, [](const CatalogItem& item) { return !item.trashed && !item.encrypted; });
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < recent.size() && i < kOverviewRecentNotes; ++i) {
    // A placeholder-titled note uses up its place: the line shows the five newest notes, not five labels.
    if (auto label = recent_note_label(*recent[i], tz_offset_minutes)) labels.push_back(std::move(*label));
  }
  // All labels share one line, so the budget keeps or drops them together; with no label the line
  // is left out.
  if (!labels.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) joined.append(kListSeparator);
      joined.append(labels[i]);
    }
    push(fill_text(kOverviewRecentLine, {joined}));
  }

  // The trimmed length is taken before the resize, so the view is no longer in use when `text`
  // changes.
  text.resize(trim_end(text).size());
  return text;
}

}  // namespace cairn::assistant
