#include "semantic/vector_block.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace cairn::semantic {
namespace {

// Four floats side by side, the width every x86-64 processor has in its vector registers; each lane
// is multiplied and added on its own, rounded as a lone float would be (the build never fuses a
// multiply and an add).
using Lanes = float __attribute__((vector_size(4 * sizeof(float))));
constexpr std::size_t kLanesPerBlock = VectorBlock::kRows / 4;

float value_at(std::span<const unsigned char> blob, std::size_t index) {
  std::uint32_t bits = 0;
  for (int byte = 0; byte < 4; ++byte) bits |= static_cast<std::uint32_t>(blob[index * 4 + byte]) << (8 * byte);
  return std::bit_cast<float>(bits);
}

}  // namespace

bool VectorBlock::add_blob(std::span<const unsigned char> blob) {
  if (full() || blob.size() % 4 != 0 || blob.size() / 4 != kEmbeddingDimension) return false;
  float* const column = &values_[size_];
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) column[index * kRows] = value_at(blob, index);
  ++size_;
  return true;
}

bool VectorBlock::add(std::span<const float> values) {
  if (full() || values.size() != kEmbeddingDimension) return false;
  set(size_++, values);
  return true;
}

void VectorBlock::replace(std::size_t row, std::span<const float> values) {
  if (row < size_ && values.size() == kEmbeddingDimension) set(row, values);
}

Vector VectorBlock::row(std::size_t row) const {
  Vector values(kEmbeddingDimension);
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) values[index] = values_[index * kRows + row];
  return values;
}

void VectorBlock::set(std::size_t row, std::span<const float> values) {
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) values_[index * kRows + row] = values[index];
}

std::array<float, VectorBlock::kRows> VectorBlock::score(std::span<const float> query) const {
  // Four sums of four rows each, named so that they stay in registers through the loop.
  static_assert(kRows == 4 * kLanesPerBlock && kLanesPerBlock == 4);
  Lanes sum0{}, sum1{}, sum2{}, sum3{};
  const std::size_t count = query.size() < kEmbeddingDimension ? query.size() : kEmbeddingDimension;
  for (std::size_t index = 0; index < count; ++index) {
    const float* const values = &values_[index * kRows];
    const auto lanes = [values](std::size_t first) {
      Lanes loaded;
      std::memcpy(&loaded, values + first, sizeof(loaded));
      return loaded;
    };
    const float value = query[index];
    sum0 += value * lanes(0);
    sum1 += value * lanes(4);
    sum2 += value * lanes(8);
    sum3 += value * lanes(12);
  }
  std::array<float, kRows> scores;
  std::memcpy(&scores[0], &sum0, sizeof(Lanes));
  std::memcpy(&scores[4], &sum1, sizeof(Lanes));
  std::memcpy(&scores[8], &sum2, sizeof(Lanes));
  std::memcpy(&scores[12], &sum3, sizeof(Lanes));
  return scores;
}

}  // namespace cairn::semantic
