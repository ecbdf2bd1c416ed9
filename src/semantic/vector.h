#pragma once

// Embedding vectors: 384 single-precision values, L2-normalised, so that the dot product of two is their
// cosine similarity. Stored as a blob of 1536 bytes, little-endian, in index order. All arithmetic is
// single precision in index order, so results are the same on every machine. Pure; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace cairn::semantic {

inline constexpr std::size_t kEmbeddingDimension = 384;
inline constexpr std::size_t kVectorBlobBytes = kEmbeddingDimension * 4;

using Vector = std::vector<float>;

std::vector<unsigned char> vector_to_blob(std::span<const float> values);

// One value per whole group of 4 bytes; 1 to 3 trailing bytes are ignored.
Vector blob_to_vector(std::span<const unsigned char> blob);

// Fails with "Embedding-vektor har ugyldig norm." for an empty list or a length that is not finite or
// not above 2^-23.
Result<Vector> normalize_vector(std::span<const float> values);

// The normalised value-by-value sum; none for no vectors, unequal counts or an unusable length.
std::optional<Vector> combine_chunk_vectors(std::span<const Vector> vectors);

// Sum of products in index order; the shorter length counts.
float dot_product(std::span<const float> a, std::span<const float> b);

}  // namespace cairn::semantic
