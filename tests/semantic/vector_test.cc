/*
 * Pins how vectors become bytes and back, how one is scaled to length 1, and how the vectors of
 * several chunks become one. Combining ends in the same scaling, so a sum without a usable length
 * gives no vector.
 */
#include "semantic/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cairn::semantic {
namespace {

TEST(Vector, BlobIsLittleEndianFloatsAndTrailingBytesAreIgnored) {
  const std::vector<unsigned char> blob = vector_to_blob(std::vector<float>{1.0f, -2.5f});
  // 1.0f is 0x3f800000 and -2.5f is 0xc0200000, each stored lowest byte first.
  EXPECT_EQ(blob, (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  // 1538 / 4 is 384 with two bytes left over.
  std::vector<unsigned char> long_blob(1538, 0);
  EXPECT_EQ(blob_to_vector(long_blob).size(), 384u);
  EXPECT_EQ(blob_to_vector(blob), (Vector{1.0f, -2.5f}));
}

TEST(Vector, NormalizeDividesByTheLengthOrRefusesAnUnusableOne) {
  EXPECT_EQ(normalize_vector(std::vector<float>{3, 4}).value(), (Vector{0.6f, 0.8f}));
  const float tiny = 1e-8f;  // its length is below 2^-23
  const float infinity = std::numeric_limits<float>::infinity();
  for (const auto& values : std::vector<std::vector<float>>{{}, {0, 0}, {tiny}, {infinity}, {std::nanf("")}}) {
    const auto normalised = normalize_vector(values);
    ASSERT_FALSE(normalised.has_value());
    EXPECT_EQ(normalised.error().message, "Embedding-vektor har ugyldig norm.");
  }
}

TEST(Vector, CombineSumsAndNormalisesOrGivesNone) {
  const auto combined = combine_chunk_vectors(std::vector<Vector>{{1, 0}, {0, 1}});
  ASSERT_TRUE(combined.has_value());
  EXPECT_EQ(*combined, (Vector{0.70710677f, 0.70710677f}));
  // Opposite vectors sum to zero; the next line mixes two lengths, and the last has nothing to
  // sum.
  EXPECT_FALSE(combine_chunk_vectors(std::vector<Vector>{{1, 0}, {-1, 0}}).has_value());
  EXPECT_FALSE(combine_chunk_vectors(std::vector<Vector>{{1, 0}, {1}}).has_value());
  EXPECT_FALSE(combine_chunk_vectors(std::vector<Vector>{}).has_value());
}

}  // namespace
}  // namespace cairn::semantic
