/*
 * Converts vectors to and from their stored bytes and does the arithmetic on them. Normalising and
 * combining share one length check, so neither divides by a length that is zero, tiny or not
 * finite.
 */
#include "semantic/vector.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "semantic/messages.h"

namespace cairn::semantic {
namespace {

// The Euclidean length, or none when it cannot divide: not finite, or not above 2^-23.
std::optional<float> usable_length(std::span<const float> values) {
  // Large finite values can fail too: 1e20 squares to 1e40, beyond a float's range, so the sum
  // becomes infinite and the length is refused.
  float sum = 0.0f;
  for (const float value : values) sum += value * value;
  const float length = std::sqrt(sum);
  if (values.empty() || !std::isfinite(length) || length <= FLT_EPSILON) return std::nullopt;
  return length;
}

Vector divided(std::span<const float> values, float length) {
  Vector result(values.begin(), values.end());
  for (float& value : result) value /= length;
  return result;
}

}  // namespace

std::vector<unsigned char> vector_to_blob(std::span<const float> values) {
  std::vector<unsigned char> blob(values.size() * 4);
  for (std::size_t index = 0; index < values.size(); ++index) {
    const auto bits = std::bit_cast<std::uint32_t>(values[index]);
    // Shifting puts the lowest byte first on any machine: 1.0 has the bits 0x3F800000 and is
    // stored as 00 00 80 3F.
    for (int byte = 0; byte < 4; ++byte) blob[index * 4 + byte] = static_cast<unsigned char>(bits >> (8 * byte));
  }
  return blob;
}

Vector blob_to_vector(std::span<const unsigned char> blob) {
  Vector values(blob.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!values.empty()) std::memcpy(values.data(), blob.data(), values.size() * 4);
    return values;
  }
  for (std::size_t index = 0; index < values.size(); ++index) {
    std::uint32_t bits = 0;
    // Widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit a signed
    // int.
    for (int byte = 0; byte < 4; ++byte) bits |= static_cast<std::uint32_t>(blob[index * 4 + byte]) << (8 * byte);
    values[index] = std::bit_cast<float>(bits);
  }
  return values;
}

Result<Vector> normalize_vector(std::span<const float> values) {
  const auto length = usable_length(values);
  if (!length.has_value()) return Error{std::string(kInvalidNormText)};
  return divided(values, *length);
}

// No average is needed, as dividing by the length cancels the count: (1, 0) and (0, 1) sum to (1,
// 1) and give about (0.707, 0.707). Opposite vectors cancel to length 0 and give none.
std::optional<Vector> combine_chunk_vectors(std::span<const Vector> vectors) {
  if (vectors.empty()) return std::nullopt;
  const std::size_t dimension = vectors.front().size();
  Vector sum(dimension, 0.0f);
  for (const Vector& vector : vectors) {
    if (vector.size() != dimension) return std::nullopt;
    for (std::size_t index = 0; index < dimension; ++index) sum[index] += vector[index];
  }
  const auto length = usable_length(sum);
  if (!length.has_value()) return std::nullopt;
  return divided(sum, *length);
}

float dot_product(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  const std::size_t count = a.size() < b.size() ? a.size() : b.size();
  // Float addition depends on its order, so regrouping these sums could change the last bits and
  // break the exact match that StoredVectors::at_least promises.
  for (std::size_t index = 0; index < count; ++index) sum += a[index] * b[index];
  return sum;
}

}  // namespace cairn::semantic
