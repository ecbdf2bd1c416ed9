#pragma once

// The knowledge graph of the index: one node per note among the 600 most recently updated, with its
// topic cluster, and edges of three kinds between them: wiki links written in a note, hashtags that
// two notes share, and pairs of notes that are each other's nearest neighbours by meaning.
//
// Built on the semantic worker's thread with the worker's connection, right after the clusters were
// recomputed; it only reads the index and stores nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace cairn::semantic {

struct GraphNode {
  std::string id;
  std::string label;                      // the stored title, untrimmed, cut to 120 characters; "Ny note" if blank
  std::optional<std::string> cluster_id;  // none when the note belongs to no cluster

  bool operator==(const GraphNode&) const = default;
};

enum class GraphEdgeType { kExplicit, kTags, kSemantic };

struct GraphEdge {
  std::string source;   // a note id
  std::string target;   // a note id
  float weight = 1.0f;  // 1 for links and tags, the cosine similarity for meaning
  GraphEdgeType edge_type = GraphEdgeType::kExplicit;

  bool operator==(const GraphEdge&) const = default;
};

struct KnowledgeGraph {
  std::vector<GraphNode> nodes;  // most recently updated first
  std::vector<GraphEdge> edges;  // link edges, then tag edges, then meaning edges

  bool operator==(const KnowledgeGraph&) const = default;
};

// {"id", "label", "clusterId"}; a missing cluster is null.
ordered_json serialize_graph_node(const GraphNode& node);
// {"source", "target", "weight", "edgeType"}; the edge type is "explicit", "tags" or "semantic".
ordered_json serialize_graph_edge(const GraphEdge& edge);
// {"nodes", "edges"}
ordered_json serialize_knowledge_graph(const KnowledgeGraph& graph);

// The key under which a link target meets a note title: trimmed, lower-cased, without control
// characters, white-space runs joined by one blank. "  Project \t Plan " -> "project plan".
std::string normalize_link_title(std::string_view title);

// Fails with SQLite's own text only when the notes query or the note_clusters query cannot be prepared
// (or the note limit bound). Unreadable rows, a failing step and missing or malformed vectors only
// leave notes or rows out.
Result<KnowledgeGraph> build_knowledge_graph(sqlite::Connection& connection);

}  // namespace cairn::semantic
