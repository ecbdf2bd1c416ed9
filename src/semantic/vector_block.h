#pragma once

// A block of stored vectors scored together against one query vector, for the scans that compare a
// vector with every stored one (search, related notes). Each row's score is the sum of the 384
// products in index order in single precision, bit for bit what dot_product gives; the rows' sums are
// independent, so computing several side by side lets the processor overlap them instead of waiting on
// one long chain of additions. Owned by one scan on one thread.

#include <array>
#include <cstddef>
#include <span>

#include "semantic/vector.h"

namespace cairn::semantic {

class VectorBlock {
 public:
  static constexpr std::size_t kRows = 8;

  // Takes the blob of a stored vector when it is usable: a whole number of 4-byte values, exactly
  // kEmbeddingDimension of them. False (and nothing taken) otherwise, or when the block is full.
  bool add(std::span<const unsigned char> blob);

  std::size_t size() const { return size_; }
  bool full() const { return size_ == kRows; }
  void clear() { size_ = 0; }

  // The score of each row taken, in the order taken, against `query` (kEmbeddingDimension values).
  std::array<float, kRows> score(std::span<const float> query) const;

 private:
  // Row r at [r * kEmbeddingDimension], its values in index order.
  std::array<float, kEmbeddingDimension * kRows> values_{};
  std::size_t size_ = 0;
};

}  // namespace cairn::semantic
