#include "semantic/cluster_grouping.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "base/fork_join_pool.h"

namespace cairn::semantic {
namespace {

Vector centroid_of(const std::vector<std::size_t>& members, const std::vector<Vector>& vectors) {
  Vector sum(kEmbeddingDimension, 0.0f);
  for (const std::size_t member : members) {
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) sum[index] += vectors[member][index];
  }
  float squares = 0.0f;
  for (const float value : sum) squares += value * value;
  const float length = std::sqrt(squares);
  if (length > FLT_EPSILON) {
    for (float& value : sum) value /= length;
  }
  return sum;
}

// The grouping written as plainly as it can be: every note compared with every centroid one dot
// product at a time, and a cluster's centroid summed again from all its members on every join.
std::vector<ClusterGroup> plain_grouping(const std::vector<Vector>& vectors) {
  std::vector<ClusterGroup> groups;
  for (std::size_t position = 0; position < vectors.size(); ++position) {
    std::size_t best = 0;
    float best_similarity = 0.0f;
    for (std::size_t cluster = 0; cluster < groups.size(); ++cluster) {
      const float similarity = dot_product(vectors[position], groups[cluster].centroid);
      if (cluster == 0 || similarity > best_similarity) {
        best = cluster;
        best_similarity = similarity;
      }
    }
    if (!groups.empty() && best_similarity >= kJoinSimilarity) {
      groups[best].members.push_back(position);
      groups[best].centroid = centroid_of(groups[best].members, vectors);
    } else {
      groups.push_back({{position}, vectors[position]});  // compared by the note's own vector
    }
  }
  for (ClusterGroup& group : groups) group.centroid = centroid_of(group.members, vectors);
  return groups;
}

Vector unit(Vector vector) {
  float squares = 0.0f;
  for (const float value : vector) squares += value * value;
  for (float& value : vector) value /= std::sqrt(squares);
  return vector;
}

// Enough clusters that the comparisons are shared out between parts, and notes near a few topics, so
// that centroids also change while a batch of notes is placed.
std::vector<Vector> mixed_notes(std::size_t count) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<Vector> topics(12, Vector(kEmbeddingDimension));
  for (Vector& topic : topics) {
    for (float& value : topic) value = normal(random);
    topic = unit(topic);
  }
  std::vector<Vector> notes;
  for (std::size_t note = 0; note < count; ++note) {
    Vector vector(kEmbeddingDimension);
    const bool near_topic = random() % 3 == 0;
    const Vector& topic = topics[random() % topics.size()];
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
      vector[index] = near_topic ? topic[index] + 0.05f * normal(random) : normal(random);
    }
    notes.push_back(unit(vector));
  }
  return notes;
}

Vector random_unit(std::mt19937& random) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Vector vector(kEmbeddingDimension);
  for (float& value : vector) value = normal(random);
  return unit(vector);
}

// A vector whose dot_product with `target` is exactly `similarity`: a little noise plus the target
// scaled, then its largest value moved ulp by ulp (the rounded sum moves monotonically with it); with
// new noise when the sum steps over the value.
Vector at_similarity(const Vector& target, float similarity, std::mt19937& random) {
  float squares = 0.0f;
  for (const float value : target) squares += value * value;
  std::size_t largest = 0;
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
    if (std::fabs(target[index]) > std::fabs(target[largest])) largest = index;
  }
  const float toward = target[largest] > 0.0f ? INFINITY : -INFINITY;
  while (true) {
    Vector vector = random_unit(random);
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
      vector[index] = 0.3f * vector[index] + similarity * target[index] / squares;
    }
    vector[largest] += (similarity - dot_product(vector, target)) / target[largest];
    const bool start_low = dot_product(vector, target) < similarity;
    while (dot_product(vector, target) != similarity && (dot_product(vector, target) < similarity) == start_low) {
      vector[largest] = std::nextafter(vector[largest], start_low ? toward : -toward);
    }
    if (dot_product(vector, target) == similarity) return vector;
  }
}

// Notes that start clusters, then notes whose similarity with one of them is exactly the threshold (they
// join) or one step below it (they start their own).
std::vector<Vector> at_the_threshold() {
  std::mt19937 random(11);
  std::vector<Vector> notes;
  for (int note = 0; note < 300; ++note) notes.push_back(random_unit(random));
  const float below = std::nextafter(kJoinSimilarity, 0.0f);
  for (std::size_t note = 0; note < 300; ++note) {
    notes.push_back(at_similarity(notes[note], note % 2 == 0 ? kJoinSimilarity : below, random));
  }
  return notes;
}

// Unit axes start clusters; then notes halfway between two of them are equally similar to both.
std::vector<Vector> ties() {
  std::mt19937 random(12);
  std::vector<Vector> notes;
  for (std::size_t axis = 0; axis < 200; ++axis) {
    Vector vector(kEmbeddingDimension, 0.0f);
    vector[axis] = 1.0f;
    notes.push_back(vector);
  }
  for (int note = 0; note < 300; ++note) {
    Vector vector(kEmbeddingDimension, 0.0f);
    vector[random() % 200] += 0.5f;
    vector[random() % 200] += 0.5f;
    notes.push_back(vector);
  }
  return notes;
}

// Zero vectors, lengths from 1e-30 to 1e9, and values so large that similarities overflow to infinity
// or NaN, which can then decide where a note goes.
std::vector<Vector> odd_lengths() {
  std::mt19937 random(13);
  const float scales[] = {0.0f, 1e-30f, 1e-3f, 1.0f, 7.0f, 1e9f, 1e20f, 1.0f, 0.5f};
  std::vector<Vector> notes;
  const Vector topic = random_unit(random);
  for (int note = 0; note < 600; ++note) {
    Vector vector = random() % 2 == 0 ? random_unit(random) : topic;
    const float scale = scales[random() % std::size(scales)];
    for (float& value : vector) value *= scale;
    if (note == 300) {
      for (std::size_t index = 0; index < kEmbeddingDimension; ++index) vector[index] = index % 2 == 0 ? 1e30f : -1e30f;
    }
    notes.push_back(vector);
  }
  return notes;
}

// Many topics whose notes sit around the threshold from their topic, among notes unlike any other.
std::vector<Vector> many_topics() {
  std::mt19937 random(14);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<Vector> topics;
  for (int topic = 0; topic < 60; ++topic) topics.push_back(random_unit(random));
  std::vector<Vector> notes;
  for (int note = 0; note < 2'500; ++note) {
    if (random() % 2 == 0) {
      notes.push_back(random_unit(random));
      continue;
    }
    const Vector& topic = topics[random() % topics.size()];
    const float noise = 0.08f + 0.01f * static_cast<float>(random() % 8);
    Vector vector(kEmbeddingDimension);
    for (std::size_t index = 0; index < kEmbeddingDimension; ++index)
      vector[index] = topic[index] + noise * normal(random);
    notes.push_back(unit(vector));
  }
  return notes;
}

// Fewer clusters than it takes for the grouping to turn to its bounds, with ties, similarities at and
// just below the threshold, and values so large that similarities overflow among them.
std::vector<Vector> few_clusters() {
  std::mt19937 random(15);
  std::vector<Vector> notes;
  for (std::size_t axis = 0; axis < 10; ++axis) {
    Vector vector(kEmbeddingDimension, 0.0f);
    vector[axis] = 1.0f;
    notes.push_back(vector);
  }
  for (int note = 0; note < 10; ++note) notes.push_back(random_unit(random));
  const float below = std::nextafter(kJoinSimilarity, 0.0f);
  for (int note = 0; note < 120; ++note) {
    Vector vector;
    switch (note % 4) {
      case 0:
        vector.assign(kEmbeddingDimension, 0.0f);
        vector[random() % 10] += 0.5f;
        vector[random() % 10] += 0.5f;
        break;
      case 1:
        vector = at_similarity(notes[10 + random() % 10], note % 32 != 1 ? kJoinSimilarity : below, random);
        break;
      case 2:
        vector = notes[random() % 20];
        for (float& value : vector) value *= 1e20f;
        break;
      default:
        vector = notes[random() % 20];
    }
    notes.push_back(vector);
  }
  return notes;
}

void expect_plain_grouping(const std::vector<Vector>& notes, std::size_t part_count) {
  const std::vector<ClusterGroup> expected = plain_grouping(notes);
  ForkJoinPool parts(part_count, "grouping-test");
  const std::vector<ClusterGroup> groups = group_by_similarity(notes, parts);
  ASSERT_EQ(groups.size(), expected.size());
  for (std::size_t cluster = 0; cluster < groups.size(); ++cluster) {
    ASSERT_EQ(groups[cluster].members, expected[cluster].members) << cluster;
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): centroids may hold NaN; they must match bit for bit.
    ASSERT_EQ(std::memcmp(groups[cluster].centroid.data(), expected[cluster].centroid.data(),
                          kEmbeddingDimension * sizeof(float)),
              0)
        << cluster;
  }
}

TEST(GroupBySimilarity, GivesThePlainGroupingOnCasesThatStrainTheBounds) {
  struct Case {
    const char* name;
    std::vector<Vector> notes;
    std::size_t plain_clusters;  // shows that the case holds what it is named after
  };
  const Case cases[] = {
      {"similarities exactly at and just below the threshold", at_the_threshold(), 300 + 150},
      {"ties between clusters", ties(), 0},
      {"zero, tiny, huge and overflowing vectors", odd_lengths(), 0},
      {"many topics among unlike notes", many_topics(), 0},
      {"few clusters, compared without the bounds", few_clusters(), 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plain_clusters != 0) {
      ASSERT_EQ(plain_grouping(c.notes).size(), c.plain_clusters);
    }
    for (const std::size_t part_count : {1u, 3u}) {
      SCOPED_TRACE(part_count);
      expect_plain_grouping(c.notes, part_count);
    }
  }
}

TEST(GroupBySimilarity, GivesThePlainGroupingBitForBitWhateverTheParts) {
  const std::vector<Vector> notes = mixed_notes(1'100);
  const std::vector<ClusterGroup> expected = plain_grouping(notes);
  ASSERT_GT(expected.size(), 600u);  // so that the comparisons are shared out
  for (const std::size_t part_count : {1u, 4u}) {
    SCOPED_TRACE(part_count);
    ForkJoinPool parts(part_count, "grouping-test");
    const std::vector<ClusterGroup> groups = group_by_similarity(notes, parts);
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t cluster = 0; cluster < groups.size(); ++cluster) {
      ASSERT_EQ(groups[cluster].members, expected[cluster].members) << cluster;
      ASSERT_EQ(groups[cluster].centroid, expected[cluster].centroid) << cluster;
    }
  }
}

}  // namespace
}  // namespace cairn::semantic
