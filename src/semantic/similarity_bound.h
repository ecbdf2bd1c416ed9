#pragma once

// A cheap test that rules out most note-centroid pairs before their similarity is computed in single
// precision. Notes and centroids are kept as small integers times a per-vector scale; the integer dot
// product, scaled, differs from the true dot product by at most a bound made of the vectors' lengths and
// the lengths of their rounding errors (Cauchy-Schwarz on both sides). Adding the worst rounding of a
// single-precision dot product of kEmbeddingDimension terms gives an upper limit of the similarity that
// dot_product returns: a pair whose limit stays below the joining threshold cannot reach it.
//
// The limit only holds while no sum can overflow, so it is used only for "tame" vectors, whose values
// are all finite and at most kTameMagnitude in size; every other pair must be compared exactly.
// CentroidBounds is owned and changed by one thread; may_reach() may run on several threads at once
// while no centroid is being set.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "semantic/vector.h"

namespace cairn::semantic {

// 2^32: products stay below 2^64 and sums of 384 of them far below the largest float.
inline constexpr float kTameMagnitude = 4294967296.0f;

// A note's vector as unsigned bytes: value = scale * (byte - kOffset), the integer in [-31, 31]. Six
// bits for notes and centroids keep the products of their bytes, eight rows of four values at a time,
// inside a signed 16-bit sum, which is what lets the processor's byte multiply-add do most of the work.
// Coarser values only widen the bound, by a few hundredths, far short of what lets unlike notes reach
// the joining threshold.
struct QuantisedNote {
  static constexpr int kOffset = 32;
  std::vector<std::uint8_t> values;  // kEmbeddingDimension
  float scale = 0.0f;
  float length = 0.0f;          // at least the Euclidean length of the vector
  float error_length = 0.0f;    // at least the length of vector - scale * integers
  float rounded_length = 0.0f;  // at least the length of scale * integers
  bool tame = false;
};

QuantisedNote quantise_note(std::span<const float> vector);

// The centroids, as signed bytes in [-31, 31] times a scale, 8 clusters to a block laid out four
// values at a time: 32 bytes hold values 4k to 4k+3 of the block's 8 centroids. Clusters not set yet
// hold zeros, which can reach no positive threshold.
class CentroidBounds {
 public:
  static constexpr std::size_t kClustersPerBlock = 8;

  // Sets or replaces the centroid of `cluster`, which is at most the number of clusters set so far.
  void set(std::size_t cluster, std::span<const float> centroid);
  // The same from the centroid's quantised form: centroids are quantised as notes are, so a centroid
  // that is a note's vector itself can take that note's form without working it out again.
  void set_quantised(std::size_t cluster, const QuantisedNote& centroid);

  std::size_t block_count() const { return scales_.size() / kClustersPerBlock; }
  bool tame(std::size_t cluster) const { return tame_[cluster] != 0; }

  // For up to 4 notes and one block: bit k of masks[n] is set when the similarity of notes[n] with the
  // block's centroid k may be at least `threshold` (a positive value). Unset bits are certain.
  // Meaningful only for tame notes and tame centroids.
  void may_reach(std::span<const QuantisedNote* const> notes, std::size_t block, float threshold,
                 unsigned* masks) const;

 private:
  std::vector<std::uint8_t> blocks_;  // signed bytes, kEmbeddingDimension * kClustersPerBlock per block
  // Per cluster, padded to whole blocks.
  std::vector<float> scales_;
  std::vector<std::int32_t> value_sums_;  // the sum of the integers, to undo the notes' offset
  std::vector<float> lengths_;            // at least the Euclidean length of the centroid
  std::vector<float> error_lengths_;      // at least the length of centroid - scale * integers
  std::vector<float> rounded_lengths_;    // at least the length of scale * integers
  std::vector<std::uint8_t> tame_;

  void make_room(std::size_t cluster);
};

}  // namespace cairn::semantic
