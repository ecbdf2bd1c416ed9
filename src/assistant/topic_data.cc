/*
 * Splits semantic clusters into topics and loose notes. A cluster of several notes becomes a
 * topic; a single note becomes a loose entry, with a preview of its content when its title says
 * too little. The note reader is passed in, so the sorting itself needs no semantic handle.
 */
#include "assistant/topic_data.h"

#include <algorithm>
#include <map>

#include "assistant/library_catalog.h"
#include "base/text.h"
#include "semantic/embed_text.h"

namespace cairn::assistant {
namespace {

struct LooseCandidate {
  std::string note_id;
  std::string title;
};

}  // namespace

std::pair<std::string, std::string> note_preview_entry(const semantic::NoteText& note) {
  std::string preview = truncate_chars(semantic::prepare_embedding_text("", note.content), kPreviewChars);
  // One blank replaces one line break, so the length set by the truncation still holds.
  std::replace(preview.begin(), preview.end(), '\n', ' ');
  return {note.id, std::move(preview)};
}

Result<TopicData> topic_data_from_clusters(std::span<const semantic::SemanticCluster> clusters,
                                           const IndexedNoteReader& read_notes) {
  TopicData data;
  std::vector<LooseCandidate> candidates;
  for (const semantic::SemanticCluster& cluster : clusters) {
    if (cluster.note_count > 1) {
      data.topics.push_back({cluster.keywords, cluster.note_titles, cluster.note_count});
    } else if (!cluster.note_ids.empty() && !cluster.note_titles.empty()) {
      candidates.push_back({cluster.note_ids.front(), cluster.note_titles.front()});
    }
  }

  std::vector<std::string> preview_ids;
  for (const LooseCandidate& candidate : candidates) {
    // The limit counts previews, not candidates: loose notes past it are still listed, only
    // without a preview.
    if (preview_ids.size() == kMaxPreviewReads) break;
    if (!meaningful_title(candidate.title).has_value()) preview_ids.push_back(candidate.note_id);
  }
  std::map<std::string, std::string> previews;
  if (!preview_ids.empty()) {
    auto notes = read_notes(preview_ids);
    // A failed read fails the whole result, topics included.
    if (!notes.has_value()) return notes.error();
    for (const semantic::NoteText& note : *notes) previews.insert(note_preview_entry(note));
  }

  data.unclustered.reserve(candidates.size());
  for (LooseCandidate& candidate : candidates) {
    LooseNote loose{std::move(candidate.title), std::nullopt};
    // A note the reader did not return keeps an empty preview.
    if (const auto found = previews.find(candidate.note_id); found != previews.end()) loose.preview = found->second;
    data.unclustered.push_back(std::move(loose));
  }
  return data;
}

Result<TopicData> gather_topic_data(const semantic::SemanticHandle& handle) {
  auto clusters = semantic::get_semantic_clusters(handle);
  if (!clusters.has_value()) return clusters.error();
  return topic_data_from_clusters(
      *clusters, [&handle](const std::vector<std::string>& ids) { return semantic::read_indexed_notes(handle, ids); });
}

}  // namespace cairn::assistant
