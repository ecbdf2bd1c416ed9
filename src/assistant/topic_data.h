#pragma once

// The topics of the library for the statistics and overview answers: the semantic index's topic
// clusters of two or more notes as TopicSummary values, and the notes that share a topic with no other
// note as LooseNote values. A loose note whose title names nothing gets a short preview of its text,
// so that the local model can still tell what it holds.
//
// gather_topic_data waits for the semantic worker and reads the index file, so it belongs on the
// blocking pool; the other functions are pure. Any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "semantic/clusters.h"
#include "semantic/semantic_handle.h"

namespace cairn::assistant {

// One topic of two or more notes.
struct TopicSummary {
  std::vector<std::string> keywords = {};  // most frequent first
  std::vector<std::string> titles = {};    // display titles of the notes
  std::uint64_t note_count = 0;

  bool operator==(const TopicSummary&) const = default;
};

// A note alone in its topic.
struct LooseNote {
  std::string title = {};                   // display title
  std::optional<std::string> preview = {};  // when the title names nothing and the index holds the note

  bool operator==(const LooseNote&) const = default;
};

struct TopicData {
  std::vector<TopicSummary> topics = {};  // in the order of the cluster list
  std::vector<LooseNote> unclustered = {};

  bool operator==(const TopicData&) const = default;
};

// Previews cost a read of the note's text, so only the first loose notes without a telling title get one.
inline constexpr std::size_t kMaxPreviewReads = 20;
inline constexpr std::size_t kPreviewChars = 80;

// Reads notes from the index by id, in the order asked; ids the index lacks are left out.
using IndexedNoteReader = std::function<Result<std::vector<semantic::NoteText>>(const std::vector<std::string>& ids)>;

// The note id and its preview: the note's text as the embedding sees it (without its title), cut to
// kPreviewChars characters, each "\n" made a blank.
std::pair<std::string, std::string> note_preview_entry(const semantic::NoteText& note);

// A cluster of more than one note becomes a topic. A cluster of at most one note with a note id and a
// title becomes a loose note with its first id and title; of those whose title is not meaningful, the
// first kMaxPreviewReads ids are read with `read_notes` (not called when there are none) for their
// previews. A read error is returned unchanged.
Result<TopicData> topic_data_from_clusters(std::span<const semantic::SemanticCluster> clusters,
                                           const IndexedNoteReader& read_notes);

// topic_data_from_clusters over the worker's clusters (get_semantic_clusters) and the index file
// (read_indexed_notes). Either request's error text is returned unchanged.
Result<TopicData> gather_topic_data(const semantic::SemanticHandle& handle);

}  // namespace cairn::assistant
