#include "semantic/vector_block.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace cairn::semantic {

bool VectorBlock::add(std::span<const unsigned char> blob) {
  if (full() || blob.size() % 4 != 0 || blob.size() / 4 != kEmbeddingDimension) return false;
  float* row = &values_[size_ * kEmbeddingDimension];
  if constexpr (std::endian::native == std::endian::little) {
    // The blob holds the values little-endian in index order, which here is their memory form.
    std::memcpy(row, blob.data(), kVectorBlobBytes);
  } else {
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
      std::uint32_t bits = 0;
      for (int byte = 0; byte < 4; ++byte) bits |= static_cast<std::uint32_t>(blob[index * 4 + byte]) << (8 * byte);
      row[index] = std::bit_cast<float>(bits);
    }
  }
  ++size_;
  return true;
}

std::array<float, VectorBlock::kRows> VectorBlock::score(std::span<const float> query) const {
  std::array<float, kRows> sums{};
  const std::size_t count = query.size() < kEmbeddingDimension ? query.size() : kEmbeddingDimension;
  for (std::size_t index = 0; index < count; ++index) {
    const float value = query[index];
    for (std::size_t row = 0; row < kRows; ++row) sums[row] += value * values_[row * kEmbeddingDimension + index];
  }
  return sums;
}

}  // namespace cairn::semantic
