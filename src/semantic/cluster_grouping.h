#pragma once

// The grouping step of topic clusters: one greedy pass over the note vectors in their given order. A
// note joins the existing cluster whose centroid is most similar to it (the earliest one on a tie)
// when that similarity is at least kJoinSimilarity, and otherwise starts a cluster of its own. Notes
// never move afterwards and clusters are never merged or split. The similarity is the dot product with
// the cluster's centroid, summed in index order; a cluster of one note is compared by that note's vector
// as it is, a larger one by its centroid. Pure; any thread, with its own ForkJoinPool.

#include <cstddef>
#include <span>
#include <vector>

#include "base/fork_join_pool.h"
#include "semantic/vector.h"

namespace cairn::semantic {

inline constexpr float kJoinSimilarity = 0.35f;

struct ClusterGroup {
  // Positions in the input, in joining order (which is ascending, since the pass goes in input order).
  std::vector<std::size_t> members;
  // The centroid: the value-by-value sum of the members' vectors, added in joining order from zeros,
  // divided by its Euclidean length when that length is above 2^-23.
  Vector centroid;
};

// `vectors` all hold kEmbeddingDimension finite values. Groups come in creation order. The comparisons
// with many centroids are shared out between the parts; the groups do not depend on their number.
std::vector<ClusterGroup> group_by_similarity(std::span<const Vector> vectors, ForkJoinPool& parts);

}  // namespace cairn::semantic
