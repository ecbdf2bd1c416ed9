#pragma once

// A block of up to kRows stored vectors scored together against one query vector, for the scans that
// compare a vector with every stored one (search, related notes). Each row's score is the sum of the
// 384 products in index order in single precision, bit for bit what dot_product gives. The rows are
// kept interleaved (value i of every row side by side), so that one step of the scan multiplies value i
// of the query with value i of all rows at once in the processor's vector registers; the rows' sums are
// independent, so nothing about their order of addition changes. Plain data: any thread that owns it.

#include <array>
#include <cstddef>
#include <span>

#include "semantic/vector.h"

namespace cairn::semantic {

class VectorBlock {
 public:
  static constexpr std::size_t kRows = 16;

  // Takes the blob of a stored vector when it is usable: a whole number of 4-byte values, exactly
  // kEmbeddingDimension of them. False (and nothing taken) otherwise, or when the block is full.
  bool add_blob(std::span<const unsigned char> blob);
  // Takes a vector of kEmbeddingDimension values; false (and nothing taken) for another count or a full
  // block.
  bool add(std::span<const float> values);
  // Overwrites the taken row `row` with kEmbeddingDimension values.
  void replace(std::size_t row, std::span<const float> values);
  // The values of the taken row `row`, in index order.
  Vector row(std::size_t row) const;
  // Gives up the last row taken.
  void remove_last() { --size_; }

  std::size_t size() const { return size_; }
  bool full() const { return size_ == kRows; }
  void clear() { size_ = 0; }

  // The score of each row taken, in the order taken, against `query` (kEmbeddingDimension values);
  // the places after size() mean nothing.
  std::array<float, kRows> score(std::span<const float> query) const;

 private:
  void set(std::size_t row, std::span<const float> values);

  // Value i of row r at [i * kRows + r].
  std::array<float, kEmbeddingDimension * kRows> values_{};
  std::size_t size_ = 0;
};

}  // namespace cairn::semantic
