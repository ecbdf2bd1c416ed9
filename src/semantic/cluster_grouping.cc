#include "semantic/cluster_grouping.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace cairn::semantic {
namespace {

// Four floats that the compiler keeps in one SIMD register, and eight for processors with AVX. Each lane
// is computed with its own single-precision multiply and add, in the order the code gives, so a lane's
// result is bit for bit that of the plain loop in dot_product, whichever width computes it (the build
// never fuses or reorders floating-point operations).
using Lanes = float __attribute__((vector_size(16)));
using WideLanes = float __attribute__((vector_size(32)));
using UnalignedWideLanes = float __attribute__((vector_size(32), aligned(16)));
constexpr std::size_t kLaneWidth = 4;
constexpr std::size_t kClustersPerBlock = 16;
constexpr std::size_t kLaneGroups = kClustersPerBlock / kLaneWidth;

// Notes compared with each block of centroids while the block is in the first-level cache. With
// thousands of clusters the centroids do not fit in the faster caches, and reading them once per
// batch instead of once per note is much of the speed.
constexpr std::size_t kBatchNotes = 16;

// The centroids that notes are compared with, 16 clusters to a block, laid out value by value: the
// block holds value 0 of its 16 centroids, then value 1 of them, and so on. One pass over a block
// gives the dot products of a vector with 16 centroids at once. A block takes 24 KiB.
class CentroidTable {
 public:
  std::size_t block_count() const { return blocks_.size(); }
  const Lanes* block(std::size_t index) const { return blocks_[index].data(); }

  void set(std::size_t cluster, std::span<const float> centroid) {
    const std::size_t block = cluster / kClustersPerBlock;
    if (block == blocks_.size()) blocks_.emplace_back(kEmbeddingDimension * kLaneGroups, Lanes{});
    const std::size_t lane = cluster % kClustersPerBlock;
    std::vector<Lanes>& values = blocks_[block];
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
      values[index * kLaneGroups + lane / kLaneWidth][lane % kLaneWidth] = centroid[index];
    }
  }

  // The dot product of `vector` with one cluster's centroid, the same sum as its lane in a block pass.
  float dot(const float* vector, std::size_t cluster) const {
    const Lanes* values = blocks_[cluster / kClustersPerBlock].data();
    const std::size_t lane = cluster % kClustersPerBlock;
    float sum = 0.0f;
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
      sum += vector[index] * values[index * kLaneGroups + lane / kLaneWidth][lane % kLaneWidth];
    }
    return sum;
  }

 private:
  std::vector<std::vector<Lanes>> blocks_;
};

// The dot products of two vectors with the 16 centroids of a block, into out[0] and out[1]; lanes of clusters that do
// not exist yet give zeros. Two vectors at a time keep eight independent sums going, which hides the latency of each
// addition.
void block_dots_2(const float* a, const float* b, const Lanes* values, float (*out)[kClustersPerBlock]) {
  Lanes a0{}, a1{}, a2{}, a3{}, b0{}, b1{}, b2{}, b3{};
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index, values += kLaneGroups) {
    const Lanes x = {a[index], a[index], a[index], a[index]};
    const Lanes y = {b[index], b[index], b[index], b[index]};
    a0 += x * values[0];
    a1 += x * values[1];
    a2 += x * values[2];
    a3 += x * values[3];
    b0 += y * values[0];
    b1 += y * values[1];
    b2 += y * values[2];
    b3 += y * values[3];
  }
  for (std::size_t lane = 0; lane < kLaneWidth; ++lane) {
    out[0][lane] = a0[lane];
    out[0][kLaneWidth + lane] = a1[lane];
    out[0][2 * kLaneWidth + lane] = a2[lane];
    out[0][3 * kLaneWidth + lane] = a3[lane];
    out[1][lane] = b0[lane];
    out[1][kLaneWidth + lane] = b1[lane];
    out[1][2 * kLaneWidth + lane] = b2[lane];
    out[1][3 * kLaneWidth + lane] = b3[lane];
  }
}

// The same for four vectors at a time, into out[0] to out[3], in eight-float registers on processors
// with AVX.
__attribute__((target("avx"))) void block_dots_4(const float* const (&vectors)[4], const Lanes* block,
                                                 float (*out)[kClustersPerBlock]) {
  const auto* values = reinterpret_cast<const UnalignedWideLanes*>(block);
  const float* a = vectors[0];
  const float* b = vectors[1];
  const float* c = vectors[2];
  const float* d = vectors[3];
  WideLanes a0{}, a1{}, b0{}, b1{}, c0{}, c1{}, d0{}, d1{};
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index, values += 2) {
    const WideLanes low = values[0];
    const WideLanes high = values[1];
    const WideLanes w = {a[index], a[index], a[index], a[index], a[index], a[index], a[index], a[index]};
    const WideLanes x = {b[index], b[index], b[index], b[index], b[index], b[index], b[index], b[index]};
    const WideLanes y = {c[index], c[index], c[index], c[index], c[index], c[index], c[index], c[index]};
    const WideLanes z = {d[index], d[index], d[index], d[index], d[index], d[index], d[index], d[index]};
    a0 += w * low;
    a1 += w * high;
    b0 += x * low;
    b1 += x * high;
    c0 += y * low;
    c1 += y * high;
    d0 += z * low;
    d1 += z * high;
  }
  for (std::size_t lane = 0; lane < 8; ++lane) {
    out[0][lane] = a0[lane];
    out[0][8 + lane] = a1[lane];
    out[1][lane] = b0[lane];
    out[1][8 + lane] = b1[lane];
    out[2][lane] = c0[lane];
    out[2][8 + lane] = c1[lane];
    out[3][lane] = d0[lane];
    out[3][8 + lane] = d1[lane];
  }
}

bool has_avx() {
  static const bool supported = __builtin_cpu_supports("avx");
  return supported;
}

// A centroid from the sum of its members: divided by the Euclidean length when that is above 2^-23.
Vector normalized_sum(std::span<const float> sum) {
  Vector centroid(sum.begin(), sum.end());
  float squares = 0.0f;
  for (const float value : centroid) squares += value * value;
  const float length = std::sqrt(squares);
  if (length > FLT_EPSILON) {
    for (float& value : centroid) value /= length;
  }
  return centroid;
}

// The one pass, a batch of notes at a time. The similarities of a batch's notes with the clusters that
// exist when the batch starts are computed together, block by block. Clusters whose centroid then
// changes within the batch (a note joined them or started them) are compared again, note by note, so
// every note sees exactly the centroids it would see if the notes were taken one at a time.
class Grouping {
 public:
  explicit Grouping(std::span<const Vector> vectors) : vectors_(vectors) {}

  std::vector<ClusterGroup> run() {
    for (std::size_t first = 0; first < vectors_.size(); first += kBatchNotes) {
      const std::size_t count = std::min(kBatchNotes, vectors_.size() - first);
      compare_batch(first, count);
      changed_.clear();
      for (std::size_t offset = 0; offset < count; ++offset) place(first + offset, &similarities_[offset * stride_]);
    }
    for (std::size_t cluster = 0; cluster < groups_.size(); ++cluster) {
      groups_[cluster].centroid = normalized_sum(sums_[cluster]);
    }
    return std::move(groups_);
  }

 private:
  void compare_batch(std::size_t first, std::size_t count) {
    const std::size_t known = groups_.size();
    stride_ = known + count;  // room for the clusters that this batch may start
    similarities_.resize(count * stride_);
    const bool wide = has_avx();
    float out[4][kClustersPerBlock];
    for (std::size_t block = 0; block < table_.block_count(); ++block) {
      const std::size_t base = block * kClustersPerBlock;
      const std::size_t lanes = std::min(kClustersPerBlock, known - base);
      const auto keep = [&](std::size_t offset, std::size_t notes) {
        for (std::size_t note = 0; note < notes; ++note) {
          std::copy_n(out[note], lanes, &similarities_[(offset + note) * stride_ + base]);
        }
      };
      std::size_t offset = 0;
      for (; wide && offset + 4 <= count; offset += 4) {
        const float* const vectors[4] = {vectors_[first + offset].data(), vectors_[first + offset + 1].data(),
                                         vectors_[first + offset + 2].data(), vectors_[first + offset + 3].data()};
        block_dots_4(vectors, table_.block(block), out);
        keep(offset, 4);
      }
      for (; offset < count; offset += 2) {
        const std::size_t notes = std::min<std::size_t>(2, count - offset);
        block_dots_2(vectors_[first + offset].data(), vectors_[first + offset + notes - 1].data(), table_.block(block),
                     out);
        keep(offset, notes);
      }
    }
  }

  void place(std::size_t position, float* similarities) {
    const Vector& vector = vectors_[position];
    for (const std::size_t cluster : changed_) similarities[cluster] = table_.dot(vector.data(), cluster);
    // The first of the highest: a later cluster takes over only with a strictly greater value (and never
    // from a NaN).
    std::size_t best = 0;
    for (std::size_t cluster = 1; cluster < groups_.size(); ++cluster) {
      if (similarities[cluster] > similarities[best]) best = cluster;
    }
    if (!groups_.empty() && similarities[best] >= kJoinSimilarity) {
      groups_[best].members.push_back(position);
      // Adding the new member to the running sum gives bit for bit the sum over all members in joining
      // order, without going over them again on every join.
      Vector& sum = sums_[best];
      for (std::size_t index = 0; index < kEmbeddingDimension; ++index) sum[index] += vector[index];
      table_.set(best, normalized_sum(sum));
      mark_changed(best);
      return;
    }
    // A new cluster is compared by a copy of its note's vector, not normalised.
    const std::size_t cluster = groups_.size();
    Vector sum(kEmbeddingDimension, 0.0f);
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) sum[index] += vector[index];
    sums_.push_back(std::move(sum));
    groups_.push_back(ClusterGroup{{position}, Vector()});
    table_.set(cluster, vector);
    mark_changed(cluster);
  }

  void mark_changed(std::size_t cluster) {
    if (std::find(changed_.begin(), changed_.end(), cluster) == changed_.end()) changed_.push_back(cluster);
  }

  std::span<const Vector> vectors_;
  std::vector<ClusterGroup> groups_;
  std::vector<Vector> sums_;  // each cluster's sum of member vectors, in joining order
  CentroidTable table_;
  std::vector<float> similarities_;  // the batch's notes by row, clusters by column
  std::size_t stride_ = 0;
  std::vector<std::size_t> changed_;  // clusters whose centroid was set during the batch
};

}  // namespace

std::vector<ClusterGroup> group_by_similarity(std::span<const Vector> vectors) { return Grouping(vectors).run(); }

}  // namespace cairn::semantic
