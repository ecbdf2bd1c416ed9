#include "semantic/cluster_grouping.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "semantic/similarity_bound.h"
#include "semantic/vector_block.h"

namespace cairn::semantic {
namespace {

constexpr std::size_t kClustersPerBlock = CentroidBounds::kClustersPerBlock;
constexpr std::size_t kNotesPerPass = 4;

// Notes whose bounds are worked out together, block of centroids by block: the blocks of the clusters
// that exist when the batch starts are read once per batch instead of once per note. A larger batch
// reads them less often but leaves more clusters to look at again note by note (those that change within
// the batch).
constexpr std::size_t kBatchNotes = 64;

// Below this many blocks of centroids a batch is bounded on the calling thread alone: handing the
// work out costs more than it saves.
constexpr std::size_t kMinBlocksPerPart = 32;

// Up to this many clusters a note is compared with every centroid exactly, sixteen at a time: that is
// cheaper than keeping the bounds of centroids that change with nearly every note, as the few clusters
// of notes on a handful of topics do. The grouping turns to the bounds for good once there are more.
constexpr std::size_t kMostClustersComparedExactly = 64;

// A centroid from the sum of its members: divided by the Euclidean length when that is above 2^-23.
// The squares are added in index order; the divisions, each rounded on its own, go eight at a time.
void normalize_sum_into(std::span<const float> sum, Vector& centroid) {
  centroid.assign(sum.begin(), sum.end());
  float squares = 0.0f;
  for (const float value : centroid) squares += value * value;
  const float length = std::sqrt(squares);
  if (length <= FLT_EPSILON) return;
  using Lanes = float __attribute__((vector_size(8 * sizeof(float))));
  const Lanes lengths = {length, length, length, length, length, length, length, length};
  std::size_t index = 0;
  for (; index + 8 <= centroid.size(); index += 8) {
    Lanes values;
    std::memcpy(&values, &centroid[index], sizeof values);
    values /= lengths;
    std::memcpy(&centroid[index], &values, sizeof values);
  }
  for (; index < centroid.size(); ++index) centroid[index] /= length;
}

Vector normalized_sum(std::span<const float> sum) {
  Vector centroid;
  normalize_sum_into(sum, centroid);
  return centroid;
}

// The one pass, a batch of notes at a time. While there are few clusters, a note's similarity with each
// of them is computed exactly as dot_product does, sixteen centroids at a time. Beyond that, most
// clusters are ruled out for a note by CentroidBounds; the similarity, computed exactly, decides among
// the rest. The bounds of a batch's notes
// with the clusters that exist when the batch starts are worked out together; clusters whose centroid
// then changes within the batch (a note joined them or started them) are bounded again note by note, so
// every note sees exactly the centroids it would see if the notes were taken one at a time.
class Grouping {
 public:
  Grouping(std::span<const Vector> vectors, ForkJoinPool& parts) : vectors_(vectors), parts_(parts) {
    candidates_.resize(parts.size(), std::vector<std::vector<std::uint32_t>>(kBatchNotes));
  }

  std::vector<ClusterGroup> run() {
    for (std::size_t first = 0; first < vectors_.size(); first += kBatchNotes) {
      const std::size_t count = std::min(kBatchNotes, vectors_.size() - first);
      if (!bounded_ && groups_.size() > kMostClustersComparedExactly) start_bounds(first);
      if (bounded_) {
        batch_first_ = first;
        bound_batch(count);
        for (const std::size_t cluster : changed_) changed_flags_[cluster] = 0;
        changed_.clear();
      }
      for (std::size_t offset = 0; offset < count; ++offset) place(first + offset, offset);
    }
    for (std::size_t cluster = 0; cluster < groups_.size(); ++cluster) {
      groups_[cluster].centroid = normalized_sum(sums_[cluster]);
    }
    return std::move(groups_);
  }

 private:
  // From the exact comparisons to the bounds: every centroid so far gets its bounds, and the notes still
  // to come are quantised, by all parts at once.
  void start_bounds(std::size_t first_note) {
    bounded_ = true;
    exact_.clear();
    for (std::size_t cluster = 0; cluster < centroids_.size(); ++cluster) set_bounds(cluster, nullptr);
    quantised_.resize(vectors_.size());
    parts_.run(parts_.size(), [&](std::size_t part) {
      for (std::size_t note = first_note + part; note < vectors_.size(); note += parts_.size()) {
        quantised_[note] = quantise_note(vectors_[note]);
      }
    });
  }

  void bound_batch(std::size_t count) {
    for (auto& lists : candidates_) {
      for (std::size_t offset = 0; offset < count; ++offset) lists[offset].clear();
    }
    const std::size_t blocks = bounds_.block_count();
    const std::size_t parts = std::min(parts_.size(), blocks / kMinBlocksPerPart);
    if (parts <= 1) {
      bound_blocks(0, count, 0, blocks);
      return;
    }
    // Each part takes its own run of blocks and its own lists, so the lists of part 0, 1, ... together
    // hold the candidates in cluster order.
    parts_.run(parts_.size(), [&](std::size_t part) {
      if (part < parts) bound_blocks(part, count, blocks * part / parts, blocks * (part + 1) / parts);
    });
  }

  void bound_blocks(std::size_t part, std::size_t count, std::size_t first_block, std::size_t end_block) {
    auto& lists = candidates_[part];
    const std::size_t known = groups_.size();
    for (std::size_t block = first_block; block < end_block; ++block) {
      const std::size_t base = block * kClustersPerBlock;
      for (std::size_t offset = 0; offset < count; offset += kNotesPerPass) {
        const std::size_t notes = std::min(kNotesPerPass, count - offset);
        const QuantisedNote* pass[kNotesPerPass];
        for (std::size_t note = 0; note < notes; ++note) pass[note] = &batch_note(offset + note);
        unsigned masks[kNotesPerPass];
        bounds_.may_reach(std::span(pass, notes), block, kJoinSimilarity, masks);
        for (std::size_t note = 0; note < notes; ++note) {
          for (unsigned mask = masks[note]; mask != 0; mask &= mask - 1) {
            const std::size_t cluster = base + static_cast<std::size_t>(__builtin_ctz(mask));
            if (cluster < known) lists[offset + note].push_back(static_cast<std::uint32_t>(cluster));
          }
        }
      }
    }
  }

  // The clusters that the note at `offset` in the batch may join: those bounded with the batch and not
  // changed since, and those changed during the batch that it may reach now; in cluster order.
  void gather_candidates(std::size_t offset) {
    found_.clear();
    for (const auto& lists : candidates_) {
      for (const std::uint32_t cluster : lists[offset]) {
        if (changed_flags_[cluster] == 0) found_.push_back(cluster);
      }
    }
    std::sort(changed_.begin(), changed_.end());
    const QuantisedNote* note[1] = {&batch_note(offset)};
    unsigned mask = 0;
    std::size_t done_block = SIZE_MAX;
    for (const std::size_t cluster : changed_) {
      const std::size_t block = cluster / kClustersPerBlock;
      if (block != done_block) {
        bounds_.may_reach(note, block, kJoinSimilarity, &mask);
        done_block = block;
      }
      if ((mask >> (cluster % kClustersPerBlock)) & 1u) found_.push_back(static_cast<std::uint32_t>(cluster));
    }
    std::sort(found_.begin(), found_.end());
  }

  // The cluster the note joins, or none. The first of the highest similarities wins: a later cluster
  // takes over only with a strictly greater value (and never from a NaN).
  std::optional<std::size_t> choose(std::size_t position, std::size_t offset) {
    const Vector& vector = vectors_[position];
    std::size_t best = 0;
    float best_similarity = 0.0f;
    if (!bounded_) {
      for (std::size_t block = 0; block < exact_.size(); ++block) {
        const auto similarities = exact_[block].score(vector);
        for (std::size_t row = 0; row < exact_[block].size(); ++row) {
          const std::size_t cluster = block * VectorBlock::kRows + row;
          if (cluster == 0 || similarities[row] > best_similarity) {
            best = cluster;
            best_similarity = similarities[row];
          }
        }
      }
    } else if (!batch_note(offset).tame || untame_centroids_ != 0) {
      // Without the bounds, every cluster is compared: a NaN similarity can then decide the outcome.
      for (std::size_t cluster = 0; cluster < groups_.size(); ++cluster) {
        const float similarity = dot_product(vector, centroids_[cluster]);
        if (cluster == 0 || similarity > best_similarity) {
          best = cluster;
          best_similarity = similarity;
        }
      }
    } else {
      // Every similarity is finite, and every cluster left out is below the threshold: the first of the
      // highest among the rest is the first of the highest overall whenever it reaches the threshold.
      gather_candidates(offset);
      if (found_.empty()) return std::nullopt;
      for (std::size_t index = 0; index < found_.size(); ++index) {
        const float similarity = dot_product(vector, centroids_[found_[index]]);
        if (index == 0 || similarity > best_similarity) {
          best = found_[index];
          best_similarity = similarity;
        }
      }
    }
    if (best_similarity >= kJoinSimilarity) return best;
    return std::nullopt;
  }

  void place(std::size_t position, std::size_t offset) {
    const Vector& vector = vectors_[position];
    const std::optional<std::size_t> joined = groups_.empty() ? std::nullopt : choose(position, offset);
    if (joined.has_value()) {
      const std::size_t cluster = *joined;
      groups_[cluster].members.push_back(position);
      // Adding the new member to the running sum gives bit for bit the sum over all members in joining
      // order, without going over them again on every join.
      Vector& sum = sums_[cluster];
      for (std::size_t index = 0; index < kEmbeddingDimension; ++index) sum[index] += vector[index];
      normalize_sum_into(sum, spare_);
      set_centroid(cluster, std::exchange(spare_, std::move(centroids_[cluster])));
      return;
    }
    // A new cluster is compared by a copy of its note's vector, not normalised.
    const std::size_t cluster = groups_.size();
    Vector sum(kEmbeddingDimension, 0.0f);
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) sum[index] += vector[index];
    sums_.push_back(std::move(sum));
    groups_.push_back(ClusterGroup{{position}, Vector()});
    centroids_.emplace_back();
    changed_flags_.push_back(0);
    tame_flags_.push_back(1);
    set_centroid(cluster, vector, bounded_ ? &batch_note(offset) : nullptr);
  }

  // `same_as`, when given, is the quantised form of the note whose vector `centroid` is.
  void set_centroid(std::size_t cluster, Vector centroid, const QuantisedNote* same_as = nullptr) {
    centroids_[cluster] = std::move(centroid);
    if (bounded_) {
      set_bounds(cluster, same_as);
    } else if (const std::size_t rows =
                   exact_.empty() ? 0 : (exact_.size() - 1) * VectorBlock::kRows + exact_.back().size();
               cluster < rows) {
      exact_[cluster / VectorBlock::kRows].replace(cluster % VectorBlock::kRows, centroids_[cluster]);
    } else {
      if (exact_.empty() || exact_.back().full()) exact_.emplace_back();
      exact_.back().add(centroids_[cluster]);
    }
  }

  void set_bounds(std::size_t cluster, const QuantisedNote* same_as) {
    if (same_as != nullptr) {
      bounds_.set_quantised(cluster, *same_as);
    } else {
      bounds_.set(cluster, centroids_[cluster]);
    }
    const bool tame = bounds_.tame(cluster);
    if (tame != (tame_flags_[cluster] != 0)) {
      untame_centroids_ += tame ? -1 : 1;
      tame_flags_[cluster] = tame ? 1 : 0;
    }
    if (changed_flags_[cluster] == 0) {
      changed_flags_[cluster] = 1;
      changed_.push_back(cluster);
    }
  }

  std::span<const Vector> vectors_;
  ForkJoinPool& parts_;
  std::vector<ClusterGroup> groups_;
  std::vector<Vector> sums_;        // each cluster's sum of member vectors, in joining order
  std::vector<Vector> centroids_;   // what each cluster is compared by now
  Vector spare_;                    // a centroid's old storage, reused for the next new one
  bool bounded_ = false;            // whether the bounds are in use (for good, once they are)
  std::vector<VectorBlock> exact_;  // the centroids, sixteen to a block, while they are compared exactly
  CentroidBounds bounds_;
  std::vector<std::uint8_t> tame_flags_;  // by cluster, as bounds_.tame()
  std::ptrdiff_t untame_centroids_ = 0;
  // By position, once the bounds are in use: every note from there on, quantised.
  std::vector<QuantisedNote> quantised_;
  std::size_t batch_first_ = 0;  // the position of the batch's first note

  const QuantisedNote& batch_note(std::size_t offset) const { return quantised_[batch_first_ + offset]; }
  // By part, then by note of the batch: the clusters that existed when the batch started and that the
  // note may reach, in cluster order.
  std::vector<std::vector<std::vector<std::uint32_t>>> candidates_;
  std::vector<std::size_t> changed_;  // clusters whose centroid was set during the batch
  std::vector<std::uint8_t> changed_flags_;
  std::vector<std::uint32_t> found_;  // the current note's candidates
};

}  // namespace

std::vector<ClusterGroup> group_by_similarity(std::span<const Vector> vectors, ForkJoinPool& parts) {
  return Grouping(vectors, parts).run();
}

}  // namespace cairn::semantic
