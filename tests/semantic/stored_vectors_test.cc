#include "semantic/stored_vectors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>

#include "semantic/mixed_values.h"

namespace cairn::semantic {
namespace {

using testing::mixed_values;

// rowid -> the bits of its similarity, for every row kept at any similarity.
std::map<std::int64_t, std::uint32_t> all_scores(const StoredVectors& stored, const Vector& query) {
  std::map<std::int64_t, std::uint32_t> scores;
  for (const ScoredRow& row : stored.at_least(query, -std::numeric_limits<float>::infinity())) {
    EXPECT_TRUE(scores.emplace(row.rowid, std::bit_cast<std::uint32_t>(row.similarity)).second) << row.rowid;
  }
  return scores;
}

// Rows spread over three blocks are replaced and removed from the first, the middle and the end; each
// step is checked against the dot products of the vectors the rows should now hold.
TEST(StoredVectors, FollowsEveryPutAndRemovalBitForBit) {
  std::mt19937 random(9);
  const Vector query = mixed_values(random);
  StoredVectors stored;
  std::map<std::int64_t, Vector> expected;
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    std::map<std::int64_t, std::uint32_t> scores;
    for (const auto& [rowid, vector] : expected) {
      scores.emplace(rowid, std::bit_cast<std::uint32_t>(dot_product(query, vector)));
    }
    EXPECT_EQ(all_scores(stored, query), scores);
    EXPECT_EQ(stored.size(), expected.size());
  };
  auto put = [&](std::int64_t rowid) {
    expected[rowid] = mixed_values(random);
    stored.put(rowid, expected[rowid]);
  };
  auto remove = [&](std::int64_t rowid) {
    expected.erase(rowid);
    stored.remove(rowid);
  };

  for (std::int64_t rowid = 1; rowid <= 2 * static_cast<std::int64_t>(VectorBlock::kRows) + 3; ++rowid) put(rowid);
  check("filled");
  for (const std::int64_t rowid : {1, 20, 35}) put(rowid);
  check("replaced");
  for (const std::int64_t rowid : {35, 1, 17, 34, 2, 99}) remove(rowid);
  check("removed, the last row among them");
  for (const std::int64_t rowid : {100, 101, 102}) put(rowid);
  remove(3);
  put(1);
  check("added again");
  for (std::int64_t rowid = 1; rowid <= 102; ++rowid) remove(rowid);
  check("emptied");
  put(7);
  check("refilled");
}

TEST(StoredVectors, KeepsRowsFromTheFloorAndNeverANaN) {
  StoredVectors stored;
  Vector axis(kEmbeddingDimension, 0.0f);
  axis[0] = 1.0f;
  auto with_first = [](float first) {
    Vector vector(kEmbeddingDimension, 0.0f);
    vector[0] = first;
    return vector;
  };
  stored.put(1, with_first(0.3f));
  stored.put(2, with_first(std::nextafter(0.3f, 0.0f)));
  stored.put(3, with_first(std::nanf("")));
  stored.put(4, with_first(0.9f));
  stored.put(5, Vector(kEmbeddingDimension - 1, 1.0f));  // unusable, as the table's scans skip it
  std::map<std::int64_t, float> kept;
  for (const ScoredRow& row : stored.at_least(axis, 0.3f)) kept.emplace(row.rowid, row.similarity);
  EXPECT_EQ(kept, (std::map<std::int64_t, float>{{1, 0.3f}, {4, 0.9f}}));
  EXPECT_EQ(stored.size(), 4u);
}

}  // namespace
}  // namespace cairn::semantic
