#pragma once

// The requests the semantic worker serves, as they travel over its channel: the index changes the
// intake has accepted (semantic/note_text.h), which the worker gathers and writes, and the reads, each
// served in its turn. Plain data; the channel may be used from any thread.

#include <cstdint>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "semantic/clusters.h"
#include "semantic/graph.h"
#include "semantic/note_text.h"
#include "semantic/search.h"

namespace cairn::semantic {

struct Search {
  std::string query;
  std::uint64_t limit = 0;
  std::promise<Result<std::vector<SearchHit>>> reply;
};
struct Clusters {
  std::promise<Result<std::vector<SemanticCluster>>> reply;
};
struct Graph {
  std::promise<Result<KnowledgeGraph>> reply;
};
// A reader met a damaged file: the worker checks its own and rebuilds it when it is damaged.
struct CheckIndex {};
using ReadRequest = std::variant<Search, Clusters, Graph, CheckIndex>;
using SemanticRequest = std::variant<IndexChange, ReadRequest>;
using RequestChannel = Channel<SemanticRequest>;

}  // namespace cairn::semantic
