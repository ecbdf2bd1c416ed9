#pragma once

// Topic clusters: all notes with a stored vector grouped into topics by their vectors, each topic named
// after the most frequent words of its notes. recompute_clusters rewrites the tables clusters and
// note_clusters of the index database from scratch on every call and returns the topics; it runs on the
// semantic worker thread, the one writer of those tables, with the worker's read-write connection.

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace cairn::semantic {

struct SemanticCluster {
  // "cluster-" and 64 lower-case hexadecimal digits made from the member ids, so that a topic keeps its id
  // from call to call while its members stay the same.
  std::string id;
  std::string title;
  std::vector<std::string> note_ids;     // ascending byte order
  std::vector<std::string> note_titles;  // display titles, in the order of note_ids
  std::vector<std::string> keywords;     // 0 to 5 lower-cased words, most frequent first
  std::uint64_t note_count = 0;
};

// {"id", "title", "noteIds", "noteTitles", "keywords", "noteCount"} in that order.
ordered_json serialize_semantic_cluster(const SemanticCluster& cluster);

// Groups the notes, replaces the rows of clusters and note_clusters in one transaction and returns the
// topics, the largest first and equal sizes by title in ascending byte order. Fails with
// "Ugyldig embedding-data." before any change when a stored vector's length is not a multiple of 4
// bytes, or with SQLite's own text; a failed call leaves both tables as they were.
Result<std::vector<SemanticCluster>> recompute_clusters(sqlite::Connection& connection, const Clock& clock);

}  // namespace cairn::semantic
