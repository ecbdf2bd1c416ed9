/*
 * Packs stored vectors into a block through their blob form and scores them all against one query.
 * The scores are compared by their bits with dot_product on the original vectors, so a different
 * order of additions that changes the rounding fails here.
 */
#include "semantic/vector_block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "semantic/mixed_values.h"

namespace cairn::semantic {
namespace {

using testing::mixed_values;

TEST(VectorBlock, ScoresEqualTheDotProductBitForBit) {
  std::mt19937 random(5);
  const Vector query = mixed_values(random);
  for (const std::size_t rows : {std::size_t{1}, std::size_t{5}, VectorBlock::kRows}) {
    SCOPED_TRACE(rows);
    VectorBlock block;
    std::vector<Vector> stored;
    for (std::size_t row = 0; row < rows; ++row) {
      stored.push_back(mixed_values(random));
      ASSERT_TRUE(block.add_blob(vector_to_blob(stored.back())));
    }
    // A block of 1 or 5 rows must still report room.
    EXPECT_EQ(block.full(), rows == VectorBlock::kRows);
    const auto scores = block.score(query);
    for (std::size_t row = 0; row < rows; ++row) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(scores[row]),
                std::bit_cast<std::uint32_t>(dot_product(query, stored[row])))
          << "row " << row;
    }
  }
}

TEST(VectorBlock, RefusesUnusableBlobsAndAFullBlock) {
  const std::vector<unsigned char> usable = vector_to_blob(Vector(kEmbeddingDimension, 0.5f));
  VectorBlock block;
  // A usable blob has exactly 384 * 4 = 1536 bytes. 1538 holds 384 whole floats and two spare
  // bytes, and is refused all the same.
  for (const std::size_t bytes :
       {std::size_t{0}, std::size_t{1532}, std::size_t{1535}, std::size_t{1538}, std::size_t{1540}}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(block.add_blob(std::vector<unsigned char>(bytes, 0)));
  }
  EXPECT_EQ(block.size(), 0u);
  for (std::size_t row = 0; row < VectorBlock::kRows; ++row) ASSERT_TRUE(block.add_blob(usable));
  EXPECT_FALSE(block.add_blob(usable));
  // Clearing makes a full block accept rows again.
  block.clear();
  EXPECT_TRUE(block.add_blob(usable));
}

}  // namespace
}  // namespace cairn::semantic
