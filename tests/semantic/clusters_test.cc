/*
 * Runs recompute_clusters on small databases and checks both the clusters it returns and the rows
 * it leaves in the tables clusters and note_clusters. Each test fills a StoredNotes with vectors
 * whose similarities can be worked out by hand, regroups with a FakeClock, and reads the tables
 * back in a fixed order. The tests of failures first store a good grouping, then provoke an error
 * and compare the tables with what was there before. The last test covers the JSON form of one
 * cluster.
 */
#include "semantic/clusters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "semantic/index_db.h"
#include "stored_notes.h"
#include "support/fake_clock.h"

namespace cairn::semantic {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Blob = std::vector<unsigned char>;
using IdGroups = std::vector<std::vector<std::string>>;
using cairn::semantic::testing::StoredNotes;

// A vector with the given values at the given positions and zeros elsewhere.
Vector vector_of(std::initializer_list<std::pair<std::size_t, float>> values) {
  // Starting from zeros keeps similarities easy to work out: only positions set in both vectors
  // add to their dot product.
  Vector vector(kEmbeddingDimension, 0.0f);
  // The positions are not checked, so they must lie below kEmbeddingDimension. A position given
  // twice keeps its last value.
  for (const auto& [index, value] : values) vector[index] = value;
  return vector;
}

// Two notes on the same axis have similarity 1 and two on different axes 0, on either side of the
// 0.35 threshold, so the axis number works as a label for the cluster a note should land in.
Vector axis(std::size_t index) { return vector_of({{index, 1.0f}}); }

// Equality takes in the two times, so a comparison with an earlier reading also notices rows that
// were rewritten with the same content at another time.
struct ClusterRow {
  std::string id;
  std::string title;
  std::int64_t note_count;
  std::int64_t created_at;
  std::int64_t updated_at;
  Vector centroid;
  bool operator==(const ClusterRow&) const = default;
};

// The distance is 1 minus the note's similarity with its cluster's centroid. Equality compares it
// exactly, which suits rows that should not have been touched.
struct MemberRow {
  std::string note_id;
  std::string cluster_id;
  double distance;
  bool operator==(const MemberRow&) const = default;
};

std::vector<ClusterRow> cluster_rows(sqlite::Connection& db) {
  // The order by id makes two readings comparable. The ids are hashes, so this order says nothing
  // about size or title, and a test has to find a given cluster's row by its id.
  auto query =
      db.prepare("SELECT id, title, note_count, created_at, updated_at, centroid FROM clusters ORDER BY id").value();
  std::vector<ClusterRow> rows;
  while (query.step().value()) {
    rows.push_back({query.column_text(0), query.column_text(1), query.column_int64(2), query.column_int64(3),
                    query.column_int64(4), blob_to_vector(query.column_blob(5))});
  }
  return rows;
}

std::vector<MemberRow> member_rows(sqlite::Connection& db) {
  // There is one row per grouped note, in the order of the note ids, so tests can tell from an
  // index which note to expect there.
  auto query = db.prepare("SELECT note_id, cluster_id, distance FROM note_clusters ORDER BY note_id").value();
  std::vector<MemberRow> rows;
  while (query.step().value()) rows.push_back({query.column_text(0), query.column_text(1), query.column_double(2)});
  return rows;
}

// Keeps the order of the clusters and of the notes within each, so one comparison checks the
// grouping and both orders.
IdGroups note_id_groups(const std::vector<SemanticCluster>& clusters) {
  IdGroups groups;
  for (const SemanticCluster& cluster : clusters) groups.push_back(cluster.note_ids);
  return groups;
}

// For runs that should succeed. An error is recorded as a test failure and gives an empty list, so
// value() is not called on it. Tests that expect an error call recompute_clusters themselves.
std::vector<SemanticCluster> recompute(StoredNotes& notes, const Clock& clock) {
  auto clusters = recompute_clusters(notes.db(), clock);
  EXPECT_TRUE(clusters.has_value()) << clusters.error().message;
  return clusters.has_value() ? std::move(clusters).value() : std::vector<SemanticCluster>();
}

// Notes are placed one after another in id order, each with the most similar cluster so far if
// that similarity is at least 0.35, otherwise in a new one.
TEST(RecomputeClusters, JoinsTheMostSimilarClusterFromExactly035) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Vector>> notes;  // in id order
    IdGroups expected;
  };
  // About 1 divided by the square root of 2. The vector (s, s) has length 1 and exactly the same
  // similarity, s, with axis 0 and axis 1, which makes the tie.
  const float s = 0.70710677f;
  // In the case of the moving centroid, "b" joins "a" at 0.6. Their sum (1.6, 0.8) scaled to
  // length 1 is about (0.894, 0.447), so "c" on axis 1 now has similarity 0.447 and joins. Against
  // the vector of "a" alone it would have had 0.
  const std::vector<Case> cases = {
      {"a similarity of exactly 0.35 joins", {{"a", axis(0)}, {"b", testing::vector_with_first(0.35f)}}, {{"a", "b"}}},
      {"just below 0.35 starts a cluster",
       {{"a", axis(0)}, {"b", testing::vector_with_first(std::nextafter(0.35f, 0.0f))}},
       {{"a"}, {"b"}}},
      {"a tie goes to the earlier cluster",
       {{"a", axis(0)}, {"b", axis(1)}, {"c", vector_of({{0, s}, {1, s}})}},
       {{"a", "c"}, {"b"}}},
      {"a strictly greater later similarity wins",
       {{"a", axis(0)}, {"b", axis(1)}, {"c", vector_of({{0, 0.6f}, {1, 0.8f}})}},
       {{"b", "c"}, {"a"}}},
      // "c" has nothing in common with "a", but by the time it comes the centroid has moved towards "b".
      {"the centroid moves as notes join",
       {{"a", axis(0)}, {"b", vector_of({{0, 0.6f}, {1, 0.8f}})}, {"c", axis(1)}},
       {{"a", "b", "c"}}},
      {"unlike notes stay apart", {{"a", axis(0)}, {"b", axis(1)}, {"c", axis(2)}}, {{"a"}, {"b"}, {"c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database, so no notes are carried over from the case before.
    StoredNotes notes;
    for (const auto& [id, vector] : c.notes) notes.add(id, "", "", vector);
    const cairn::testing::FakeClock clock;
    EXPECT_EQ(note_id_groups(recompute(notes, clock)), c.expected);
  }
}

// Notes are compared with many centroids at once, in batches of notes; a note must still see every
// cluster that the notes before it started or moved, also within its own batch.
TEST(RecomputeClusters, SeesEveryEarlierJoinAcrossManyClusters) {
  StoredNotes notes;
  std::vector<Vector> vectors;
  // Each of these notes starts a cluster of its own, so there are 18 centroids to compare with
  // before the first join.
  for (std::size_t axis_index = 0; axis_index < 18; ++axis_index) vectors.push_back(axis(axis_index));  // 0-17
  vectors.push_back(axis(17));                            // 18 joins the cluster that 17 started
  vectors.push_back(vector_of({{0, 0.6f}, {17, 0.8f}}));  // 19: 0.6 with 0's, 0.8 with 17's
  vectors.push_back(axis(16));                            // 20 joins the cluster that 16 started
  for (std::size_t axis_index = 18; axis_index < 38; ++axis_index) vectors.push_back(axis(axis_index));  // 21-40
  vectors.push_back(axis(37));  // 41 joins the cluster that 40 started
  // The zero keeps the id order equal to the position order. Without it "n10" would be placed
  // before "n2", and the joins planned here would come in another order.
  const auto id = [](std::size_t position) { return (position < 10 ? "n0" : "n") + std::to_string(position); };
  for (std::size_t position = 0; position < vectors.size(); ++position)
    notes.add(id(position), "", "", vectors[position]);

  // Largest first: the three notes around position 17, then the two pairs. No note has any words,
  // so all titles are equal, and clusters of one size are expected in the order they were started.
  IdGroups expected = {{"n17", "n18", "n19"}, {"n16", "n20"}, {"n40", "n41"}};
  for (std::size_t position = 0; position < 16; ++position) expected.push_back({id(position)});
  // Position 40 is left out because it belongs to the pair with 41. Together the groups hold 3 + 2
  // + 2 + 16 + 19 = 42 notes, as many as were added.
  for (std::size_t position = 21; position < 40; ++position) expected.push_back({id(position)});
  const cairn::testing::FakeClock clock;
  EXPECT_EQ(note_id_groups(recompute(notes, clock)), expected);
}

// The words of all titles and contents in a cluster are counted together. The five most frequent
// become its keywords, and the first three of those, joined by a middle dot, its title.
TEST(RecomputeClusters, NamesTopicsAfterTheirMostFrequentWords) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> notes;  // title and content, all in one cluster
    std::vector<std::string> keywords;
    std::string title;
  };
  // In the first case "plan" counts 3 and "budget" 2, one of them from the title. In the third,
  // six words count 1 each; the word that begins with byte C3 sorts after "zebra" and drops out as
  // the sixth. Word length is counted in characters: the dropped word of two Danish letters has
  // four bytes. "strasse" and its spelling with a sharp s stay two words, since lower-casing does
  // not fold them together.
  const std::vector<Case> cases = {
      {"counts title and content, not stop words",
       {{"Budget", "Plan the budget: plan, plan."}},
       {"plan", "budget"},
       "plan \xC2\xB7 budget"},
      {"counts across members",
       {{"", "river river"}, {"", "River stone stone stone"}},
       {"river", "stone"},
       "river \xC2\xB7 stone"},
      {"equal counts in byte order, five at most",
       {{"", "zebra \xC3\xA6rt mango kiwi apple lemon"}},
       {"apple", "kiwi", "lemon", "mango", "zebra"},
       "apple \xC2\xB7 kiwi \xC2\xB7 lemon"},
      {"full lower-casing and fewer than three characters dropped",
       {{"\xC3\x86"
         "BLE",
         "\xC3\x86"
         "ble STRASSE Stra\xC3\x9F"
         "e \xC4\xB0stanbul ab AB \xC3\xA6\xC3\xB8 x2 42 2024"}},
       // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split so that "b" is not read as a hex digit.
       {"\xC3\xA6"
        "ble",
        "2024", "i\xCC\x87stanbul", "strasse",
        "stra\xC3\x9F"
        "e"},
       "\xC3\xA6"
       "ble \xC2\xB7 2024 \xC2\xB7 i\xCC\x87stanbul"},
      {"addresses split into words",
       {{"", "https://example.com/path_to-page"}},
       {"com", "example", "https", "page", "path"},
       "com \xC2\xB7 example \xC2\xB7 https"},
      {"other characters end words",
       {{"",
         "ice\xE2\x80\x94"
         "cream sun\xC3\x97set"}},  // em dash, times sign
       {"cream", "ice", "set", "sun"},
       "cream \xC2\xB7 ice \xC2\xB7 set"},
      {"only stop words",
       {{"Notes",
         "The og v\xC3\xA6re IKKE trykker side horiz hvorn\xC3\xA5r s\xC3\xA5"
         "danne click"}},
       {},
       "Untitled topic"},
      {"no words at all", {{"  ", ""}}, {}, "Untitled topic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredNotes notes;
    for (std::size_t index = 0; index < c.notes.size(); ++index) {
      // The same vector for all puts them in one cluster, whatever their words.
      notes.add("n" + std::to_string(index), c.notes[index].first, c.notes[index].second, axis(0));
    }
    const cairn::testing::FakeClock clock;
    const auto clusters = recompute(notes, clock);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].keywords, c.keywords);
    EXPECT_EQ(clusters[0].title, c.title);
    // The title in the table must be the same as the one returned.
    EXPECT_EQ(cluster_rows(notes.db()).at(0).title, c.title);
  }
}

TEST(RecomputeClusters, NamesEachTopicOnlyFromItsOwnNotesAmongRowsLeftOut) {
  // The contents are read in one pass over all notes, usable or not; each must reach its own topic.
  StoredNotes notes;
  // Each usable note has its own axis and its own word, so a content handed to the wrong topic
  // shows up at once in the keywords.
  notes.add("a", "", "alpha", axis(0));
  notes.add("b", "", "intruder");  // no vector
  // SQLite does not treat a blob and a text with the same bytes as equal, so this row stands
  // beside the real "c". Matching ids by their bytes alone would give "intruder" to the topic of
  // "c".
  notes.execute(
      "INSERT INTO notes (id, title, content, updated_at) VALUES (x'63', '', 'intruder', 1)");  // "c" as a blob
  notes.add("c", "", "gamma", axis(1));
  // This length is not kEmbeddingDimension, so "d" is left out although its content is fine.
  notes.add("d", "", "delta", Vector(383, 0.05f));
  notes.add("e", "", "epsilon", axis(2));
  const cairn::testing::FakeClock clock;
  const auto clusters = recompute(notes, clock);
  ASSERT_EQ(note_id_groups(clusters), (IdGroups{{"a"}, {"e"}, {"c"}}));  // one note each, by title
  EXPECT_THAT(clusters[0].keywords, ElementsAre("alpha"));
  EXPECT_THAT(clusters[1].keywords, ElementsAre("epsilon"));
  EXPECT_THAT(clusters[2].keywords, ElementsAre("gamma"));
}

TEST(RecomputeClusters, ListsDisplayTitlesInIdOrder) {
  StoredNotes notes;
  // One character but two bytes in UTF-8. Of the 130 in "d" 120 remain, which shows that the limit
  // of 120 counts characters; a limit in bytes would leave 60.
  const std::string e_acute = "\xC3\xA9";
  std::string e_130;
  std::string e_120;
  for (int index = 0; index < 130; ++index) e_130 += e_acute;
  for (int index = 0; index < 120; ++index) e_120 += e_acute;
  const std::string x_120(120, 'x');
  // Cutting first would spend two of the 120 characters on the tab and the space and leave 118
  // times "x".
  notes.add("f", "\t " + x_120 + "yz", "", axis(0));  // trimmed first, then cut
  notes.add("a", "  Trip  ", "", axis(0));
  notes.add("b", "   ", "", axis(0));
  notes.add("c", "", "", axis(0));
  notes.add("d", e_130, "", axis(0));
  // The literal is split after \xA0 because the "C" that follows would otherwise be read as
  // another hex digit.
  notes.add("e",
            "\xC2\xA0"
            "Caf\xC3\xA9\xE2\x80\x83",
            "", axis(0));  // no-break and em spaces are white space
  const cairn::testing::FakeClock clock;
  const auto clusters = recompute(notes, clock);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_THAT(clusters[0].note_ids, ElementsAre("a", "b", "c", "d", "e", "f"));
  // Each title stands at the same index as its note's id. Blank and empty titles both become "Ny
  // note".
  EXPECT_THAT(clusters[0].note_titles, ElementsAre("Trip", "Ny note", "Ny note", e_120, "Caf\xC3\xA9", x_120));
}

// An id is "cluster-" and the SHA-256 of the member ids put together. When that id is already
// taken, U+001F is added to the hashed text.
TEST(RecomputeClusters, IdsHashTheMemberIdsAndNeverRepeat) {
  StoredNotes notes;
  // "a" and "b" form one cluster, "ab" another: both concatenate to "ab".
  notes.add("b", "", "", axis(0));
  notes.add("ab", "", "", axis(1));
  // Added last but placed first, since the grouping goes by id: "a", "ab", "b".
  notes.add("a", "", "", axis(0));
  const cairn::testing::FakeClock clock;
  const std::string hash_of_ab = "cluster-fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603";
  // SHA-256 of "ab" followed by U+001F.
  const std::string hash_of_ab_terminated = "cluster-5e01d001e5b83b04e2addbd1a1851de5dd5e5ac20490f3c4c893198a6b66985d";
  // The second run finds the ids of the first in the tables. It must replace those rows and arrive
  // at the same ids, not treat them as taken.
  for (const char* call : {"first call", "next call"}) {
    SCOPED_TRACE(call);
    const auto clusters = recompute(notes, clock);
    ASSERT_EQ(note_id_groups(clusters), (IdGroups{{"a", "b"}, {"ab"}}));
    EXPECT_EQ(clusters[0].id, hash_of_ab);
    EXPECT_EQ(clusters[1].id, hash_of_ab_terminated);
    // Three rows after the second call too: the old memberships are replaced, not added to.
    EXPECT_EQ(member_rows(notes.db()).size(), 3u);
    const auto rows = cluster_rows(notes.db());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, hash_of_ab_terminated);  // rows in id order
    EXPECT_EQ(rows[1].id, hash_of_ab);
  }
}

TEST(RecomputeClusters, WritesCentroidsCountsTimesAndDistances) {
  StoredNotes notes;
  notes.add("a", "", "", axis(0));
  // Similarity 0.6 with "a", so it joins. "c" has values only at positions 2 and 3, shares nothing
  // with either, and starts its own cluster.
  notes.add("b", "", "", vector_of({{0, 0.6f}, {1, 0.8f}}));
  notes.add("c", "", "", vector_of({{2, 0.6f}, {3, 0.8f}}));
  cairn::testing::FakeClock clock(1'700'000'123'456);
  const auto clusters = recompute(notes, clock);
  ASSERT_EQ(note_id_groups(clusters), (IdGroups{{"a", "b"}, {"c"}}));

  const auto rows = cluster_rows(notes.db());
  ASSERT_EQ(rows.size(), 2u);
  for (const ClusterRow& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.title, "Untitled topic");
    EXPECT_EQ(row.created_at, 1'700'000'123'456);
    EXPECT_EQ(row.updated_at, 1'700'000'123'456);
    ASSERT_EQ(row.centroid.size(), kEmbeddingDimension);
  }
  // The rows come in the order of their hashed ids, so the pair may be either one; the id returned
  // for the larger cluster tells which.
  const ClusterRow& pair = rows[0].id == clusters[0].id ? rows[0] : rows[1];
  const ClusterRow& single = rows[0].id == clusters[0].id ? rows[1] : rows[0];
  EXPECT_EQ(pair.note_count, 2);
  EXPECT_EQ(single.note_count, 1);
  // (1 + 0.6, 0.8) divided by its length, the square root of 3.2.
  EXPECT_NEAR(pair.centroid[0], 0.8944272, 1e-6);
  EXPECT_NEAR(pair.centroid[1], 0.4472136, 1e-6);
  // A cluster of one note keeps that note's vector, scaled to length 1, as its centroid.
  EXPECT_NEAR(single.centroid[2], 0.6, 1e-6);
  EXPECT_NEAR(single.centroid[3], 0.8, 1e-6);

  const auto members = member_rows(notes.db());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].cluster_id, pair.id);
  EXPECT_EQ(members[1].cluster_id, pair.id);
  EXPECT_EQ(members[2].cluster_id, single.id);
  // For "a" this is 1 - 0.8944272. "b" gets the same, since 0.6 * 0.8944272 + 0.8 * 0.4472136 is
  // again 0.8944272.
  EXPECT_NEAR(members[0].distance, 0.1055728, 1e-6);
  EXPECT_NEAR(members[1].distance, 0.1055728, 1e-6);
  // The note is its own centroid, so its distance is 0 apart from rounding. Rounding may not push
  // it below 0.
  EXPECT_GE(members[2].distance, 0.0);
  EXPECT_LT(members[2].distance, 1e-6);

  clock.set_unix_ms(-5'000);  // a clock before 1970 writes 0
  (void)recompute(notes, clock);
  // created_at follows the clock of the latest run too. It is not carried over from the earlier
  // row, although the cluster has the same members.
  for (const ClusterRow& row : cluster_rows(notes.db())) {
    EXPECT_EQ(row.created_at, 0);
    EXPECT_EQ(row.updated_at, 0);
  }
}

TEST(RecomputeClusters, OrdersLargestFirstThenByTitle) {
  StoredNotes notes;
  // The single content word becomes the title. This cluster is started before the "alpha" one but
  // has the same size, so the title puts it second.
  for (const char* id : {"a1", "a2", "a3"}) notes.add(id, "", "zulu", axis(1));
  for (const char* id : {"b1", "b2", "b3"}) notes.add(id, "", "alpha", axis(2));
  // These four have no words and share the title "Untitled topic". They still come first, because
  // size counts before title.
  for (const char* id : {"c1", "c2", "c3", "c4"}) notes.add(id, "", "", axis(0));
  // "d1" and "e1" are equal in both size and title, and are expected in the order they were
  // started.
  notes.add("d1", "", "", axis(3));
  notes.add("e1", "", "", axis(4));
  const cairn::testing::FakeClock clock;
  const auto clusters = recompute(notes, clock);
  EXPECT_EQ(note_id_groups(clusters),
            (IdGroups{{"c1", "c2", "c3", "c4"}, {"b1", "b2", "b3"}, {"a1", "a2", "a3"}, {"d1"}, {"e1"}}));
  std::vector<std::uint64_t> counts;
  for (const SemanticCluster& cluster : clusters) counts.push_back(cluster.note_count);
  EXPECT_THAT(counts, ElementsAre(4u, 3u, 3u, 1u, 1u));
}

TEST(RecomputeClusters, LeavesOutRowsItCannotUse) {
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    // Adds note "b" in a form that cannot be used, beside a sound "a". The run must still succeed
    // and group "a" alone.
    std::function<void(StoredNotes&)> add_b;
  };
  const std::vector<Case> cases = {
      {"383 values", [](StoredNotes& n) { n.add("b", "", "", Vector(383, 0.05f)); }},
      {"385 values", [](StoredNotes& n) { n.add("b", "", "", Vector(385, 0.05f)); }},
      {"an empty blob",
       [](StoredNotes& n) {
         n.add("b", "", "");
         // A blob of no bytes holds a whole number of values, namely none, so the note is skipped.
         // A blob that ends in the middle of a value makes the whole run fail instead.
         n.execute("INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES ('b', 'h', x'', 1)");
       }},
      {"a NaN",
       [](StoredNotes& n) {
         n.add("b", "", "", vector_of({{0, 1.0f}, {7, std::nanf("")}}));
       }},
      {"an infinity",
       [&](StoredNotes& n) {
         n.add("b", "", "", vector_of({{0, 1.0f}, {7, infinity}}));
       }},
      {"a title that is a blob",
       [](StoredNotes& n) {
         n.execute("INSERT INTO notes (id, title, content, updated_at) VALUES ('b', x'41', 'c', 1)");
         // The vector is the same as that of "a", so "b" would join its cluster if the title were
         // not looked at.
         n.add_vector_blob("b", vector_to_blob(axis(0)));
       }},
      {"a vector that is text",
       [](StoredNotes& n) {
         n.add("b", "", "");
         // The value has the type text, so the note is skipped and its odd length does not count
         // as a damaged blob.
         n.execute("INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES ('b', 'h', 'x', 1)");
       }},
      {"no vector", [](StoredNotes& n) { n.add("b", "", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredNotes notes;
    notes.add("a", "", "", axis(0));
    c.add_b(notes);
    const cairn::testing::FakeClock clock;
    EXPECT_EQ(note_id_groups(recompute(notes, clock)), (IdGroups{{"a"}}));
    const auto members = member_rows(notes.db());
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].note_id, "a");
  }
}

TEST(RecomputeClusters, ANoteWhoseContentCannotBeReadTakesNoPartInTheGrouping) {
  // Were "b" grouped, "c" would join it; without "b", "c" is unlike "a" and starts its own cluster.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a blob", "x'41'"},
      {"text that is not UTF-8", "CAST(x'41ff42' AS TEXT)"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    StoredNotes notes;
    notes.add("a", "", "alpha", axis(0));
    notes.execute(std::string("INSERT INTO notes (id, title, content, updated_at) VALUES ('b', 'B', ") + content +
                  ", 1)");
    notes.add_vector_blob("b", vector_to_blob(axis(1)));
    notes.add("c", "", "gamma", axis(1));
    const cairn::testing::FakeClock clock;
    const auto clusters = recompute(notes, clock);
    EXPECT_EQ(note_id_groups(clusters), (IdGroups{{"a"}, {"c"}}));
    // Two memberships, not three: "b" is missing from the table as well as from the result.
    const auto members = member_rows(notes.db());
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].note_id, "a");
    EXPECT_EQ(members[1].note_id, "c");
  }
}

TEST(RecomputeClusters, AnUnreadableContentAmongManyNotesUndoesTheWritingAndRegroups) {
  // Enough notes for the keywords of later topics to be counted while earlier ones are written: 300
  // topics of 7 notes each, and after the first 1,001 notes one whose content is not UTF-8 ("n1000u")
  // with a follower ("n1000v", similarity 0.6) that would join it.
  constexpr std::size_t kTopics = 300;
  StoredNotes notes;
  // Puts the more than 2,000 inserts in one transaction; otherwise SQLite would commit each on its
  // own, which is far slower.
  notes.execute("BEGIN");
  // Four digits make the id order the number order. A number above 9999 would make the subtraction
  // wrap around; the largest here is 2099.
  const auto padded = [](std::size_t number) {
    std::string digits = std::to_string(number);
    return std::string(4 - digits.size(), '0') + digits;
  };
  for (std::size_t note = 0; note < 7 * kTopics; ++note) {
    // The remainder picks both the word and the axis, so topic 0 holds the notes 0, 300, 600 and
    // so on up to 1800.
    notes.add("n" + padded(note), "", "key" + std::to_string(note % kTopics), axis(note % kTopics));
  }
  notes.execute("INSERT INTO notes (id, title, content, updated_at) VALUES ('n1000u', '', CAST(x'41ff42' AS TEXT), 1)");
  // Axis 300 is the first one that no topic uses, so this note could only start a cluster, never
  // join one.
  notes.add_vector_blob("n1000u", vector_to_blob(axis(kTopics)));
  notes.add("n1000v", "", "lone", vector_of({{kTopics, 0.6f}, {kTopics + 1, 0.8f}}));
  notes.execute("COMMIT");

  const cairn::testing::FakeClock clock;
  const auto clusters = recompute(notes, clock);
  // The extra cluster is that of "n1000v", which has no other note to join once "n1000u" is out.
  ASSERT_EQ(clusters.size(), kTopics + 1);
  // Seven notes each, by title in byte order: "key0", "key1", "key10", ...
  EXPECT_EQ(clusters[0].title, "key0");
  EXPECT_THAT(clusters[0].note_ids, ElementsAre("n0000", "n0300", "n0600", "n0900", "n1200", "n1500", "n1800"));
  EXPECT_EQ(clusters[2].title, "key10");
  // Byte order compares digit by digit, so "key99" comes after "key299" and is the last of the
  // 300.
  EXPECT_EQ(clusters[kTopics - 1].title, "key99");
  EXPECT_EQ(clusters[kTopics].note_ids, (std::vector<std::string>{"n1000v"}));
  EXPECT_THAT(clusters[kTopics].keywords, ElementsAre("lone"));
  const auto members = member_rows(notes.db());
  ASSERT_EQ(members.size(), 7 * kTopics + 1);
  // "n1000" has 1,000 notes before it, and in byte order "n1000u" would follow directly. Finding
  // "n1000v" there shows that the unreadable note has no membership.
  EXPECT_EQ(members[1000].note_id, "n1000");
  EXPECT_EQ(members[1001].note_id, "n1000v");
  EXPECT_EQ(cluster_rows(notes.db()).size(), kTopics + 1);
}

TEST(RecomputeClusters, EmptiesTheTablesWhenNoNoteIsUsable) {
  StoredNotes notes;
  notes.add("a", "", "", axis(0));
  notes.add("b", "", "", axis(1));
  const cairn::testing::FakeClock clock;
  // Fills the tables first, so that finding them empty afterwards shows that the next run cleared
  // them.
  ASSERT_EQ(recompute(notes, clock).size(), 2u);

  // Four bytes are one whole value, so the vectors are merely too short: the run succeeds with
  // nothing to group instead of failing.
  notes.execute("UPDATE note_embeddings SET vector = x'0000803f'");  // one value, 1.0
  EXPECT_TRUE(recompute(notes, clock).empty());
  EXPECT_TRUE(cluster_rows(notes.db()).empty());
  EXPECT_TRUE(member_rows(notes.db()).empty());

  // The other way to have nothing to group: no vectors are stored at all.
  notes.execute("DELETE FROM note_embeddings");
  EXPECT_TRUE(recompute(notes, clock).empty());
}

TEST(RecomputeClusters, FailsWithoutChangeOnABlobOfPartialValues) {
  // None of these is a multiple of the 4 bytes of a float: 1535 is 383 values and 3 bytes, 1538 is
  // 384 values and 2 bytes, and 3 is less than one value.
  for (const std::size_t bytes : {1535u, 1538u, 3u}) {
    SCOPED_TRACE(bytes);
    StoredNotes notes;
    notes.add("a", "Budget", "plan", axis(0));
    notes.add("c", "", "", axis(1));
    cairn::testing::FakeClock clock(1'000);
    (void)recompute(notes, clock);
    const auto clusters_before = cluster_rows(notes.db());
    const auto members_before = member_rows(notes.db());
    ASSERT_EQ(clusters_before.size(), 2u);

    notes.add("b", "", "");
    notes.add_vector_blob("b", Blob(bytes, 0));
    // A later time makes any rewritten cluster row differ from the earlier reading, even with the
    // same members and title.
    clock.set_unix_ms(2'000);
    // One damaged blob fails the whole run, although "a" and "c" could still be grouped. A vector
    // with the wrong number of whole values just leaves its note out.
    const auto failed = recompute_clusters(notes.db(), clock);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Ugyldig embedding-data.");
    EXPECT_EQ(cluster_rows(notes.db()), clusters_before);
    EXPECT_EQ(member_rows(notes.db()), members_before);
  }
}

TEST(RecomputeClusters, AFailedWriteKeepsTheOldTables) {
  StoredNotes notes;
  notes.add("a", "", "", axis(0));
  notes.add("b", "", "", axis(1));
  cairn::testing::FakeClock clock(1'000);
  (void)recompute(notes, clock);
  const auto clusters_before = cluster_rows(notes.db());
  const auto members_before = member_rows(notes.db());

  notes.add("c", "", "", axis(2));
  // Refuses a single membership, so the error comes while the tables are being rewritten. The old
  // rows can then be found again only if the whole rewrite is undone.
  notes.execute(
      "CREATE TRIGGER refuse_c BEFORE INSERT ON note_clusters WHEN NEW.note_id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  clock.set_unix_ms(2'000);
  const auto failed = recompute_clusters(notes.db(), clock);
  ASSERT_FALSE(failed.has_value());
  // The text given to RAISE is SQLite's own error message, and it reaches the caller unchanged.
  EXPECT_EQ(failed.error().message, "refused by the test");
  EXPECT_EQ(cluster_rows(notes.db()), clusters_before);
  EXPECT_EQ(member_rows(notes.db()), members_before);

  notes.execute("DROP TRIGGER refuse_c");  // the connection is usable again: no transaction was left open
  EXPECT_EQ(recompute(notes, clock).size(), 3u);
}

std::int64_t cache_size(cairn::sqlite::Connection& db) {
  auto query = db.prepare("PRAGMA cache_size").value();
  EXPECT_TRUE(query.step().value());
  return query.column_int64(0);
}

TEST(RecomputeClusters, LeavesTheConnectionsSettingsAsTheyWereAfterAFinishedOrAFailedWrite) {
  // The rewrite goes without foreign keys and with a larger cache: a note deleted afterwards must still
  // take its memberships along, and the cache is back at its size.
  StoredNotes notes;
  // SQLite reads a negative size as KiB. The value is an unusual one, so putting back a default
  // instead of the earlier setting would be noticed.
  notes.execute("PRAGMA cache_size = -1234");
  notes.add("a", "", "", axis(0));
  notes.add("b", "", "", axis(1));
  notes.add("c", "", "", axis(2));
  const cairn::testing::FakeClock clock;
  ASSERT_EQ(recompute(notes, clock).size(), 3u);
  EXPECT_EQ(cache_size(notes.db()), -1234);
  // The memberships of "a" go only through the foreign key, so two remaining rows show that
  // foreign keys are enforced on this connection again.
  notes.execute("DELETE FROM notes WHERE id = 'a'");
  EXPECT_EQ(member_rows(notes.db()).size(), 2u);

  // Refuses every membership, so the next run takes the path of a failed write, which has to put
  // the settings back too.
  notes.execute("CREATE TRIGGER refuse_all BEFORE INSERT ON note_clusters BEGIN SELECT RAISE(ABORT, 'no'); END");
  ASSERT_FALSE(recompute_clusters(notes.db(), clock).has_value());
  EXPECT_EQ(cache_size(notes.db()), -1234);
  // The failed run was undone, so "b" and "c" still have their memberships from the first one, and
  // this delete must take that of "b" along.
  notes.execute("DELETE FROM notes WHERE id = 'b'");
  const auto members = member_rows(notes.db());
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].note_id, "c");
}

TEST(RecomputeClusters, NotesDeletedByAnotherConnectionMeanwhileLeaveNoMembershipsBehind) {
  // Another program deletes notes just as the rewrite of the memberships begins, after the notes were
  // read: either its deletes wait for the rewrite, or the rewrite sees them. A membership left pointing
  // at a deleted note would be one written for a note already gone (the other program's deletes take
  // the memberships they find with them).
  StoredNotes notes;
  for (std::size_t note = 0; note < 20; ++note) {
    notes.add("n" + std::to_string(note), "", "word" + std::to_string(note % 4), axis(note % 4));
  }
  // A second connection to the same file has its own transactions and locks, as another program
  // would.
  auto other = sqlite::Connection::open(notes.path().string(), SQLITE_OPEN_READWRITE).value();
  // SQLite keeps foreign_keys per connection, so it is switched on here for the deletes to take
  // memberships along. No busy timeout, because the deletes run inside a callback of the
  // connection that may hold the lock: waiting could not free it.
  ASSERT_TRUE(other.execute("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 0").has_value());
  // Passed to the callback as a plain pointer, since SQLite takes a function that cannot capture.
  // It must outlive the time the callback is set.
  struct Interloper {
    sqlite::Connection* other;
    bool done = false;
  } interloper{&other};
  // Called as each statement is prepared; the rewrite's first statement empties the memberships.
  sqlite3_set_authorizer(
      notes.db().get(),
      [](void* data, int action, const char* table, const char*, const char*, const char*) {
        auto* self = static_cast<Interloper*>(data);
        if (action == SQLITE_DELETE && table != nullptr && std::string_view(table) == "note_clusters" && !self->done) {
          // Lets the deletes run once, at the first statement that deletes from note_clusters.
          // Their result is ignored, because being refused by a lock is as acceptable as
          // succeeding.
          self->done = true;
          (void)self->other->execute("DELETE FROM notes WHERE id IN ('n1', 'n2', 'n3')");
        }
        // Allows the statement; the callback is there for its timing, not to refuse anything.
        return SQLITE_OK;
      },
      &interloper);
  const cairn::testing::FakeClock clock;
  const auto clusters = recompute_clusters(notes.db(), clock);
  // Taken off before the check below prepares a statement, and before the interloper it points to
  // goes out of scope.
  sqlite3_set_authorizer(notes.db().get(), nullptr, nullptr);
  // Without this the test could pass although the deletes were never tried.
  ASSERT_TRUE(interloper.done);
  ASSERT_TRUE(clusters.has_value()) << clusters.error().message;

  auto check = notes.db().prepare("PRAGMA foreign_key_check");
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->step().value()) << "a membership outlived its note";
}

TEST(SerializeSemanticCluster, WritesTheKeysInDeclaredOrder) {
  const SemanticCluster cluster{.id = "cluster-00ff",
                                .title = "plan \xC2\xB7 budget",
                                .note_ids = {"a", "b"},
                                .note_titles = {"Budget", "Ny note"},
                                .keywords = {"plan", "budget"},
                                .note_count = 2};
  // The texts are compared as a whole, so the order of the keys counts, and so does the middle dot
  // being written as its UTF-8 bytes and not as an escape.
  EXPECT_EQ(write_json(serialize_semantic_cluster(cluster)).value(),
            "{\"id\":\"cluster-00ff\",\"title\":\"plan \xC2\xB7 budget\",\"noteIds\":[\"a\",\"b\"],"
            "\"noteTitles\":[\"Budget\",\"Ny note\"],\"keywords\":[\"plan\",\"budget\"],\"noteCount\":2}");
  // Empty fields are written as empty texts, empty lists and 0; no key is left out.
  EXPECT_EQ(write_json(serialize_semantic_cluster(SemanticCluster{})).value(),
            "{\"id\":\"\",\"title\":\"\",\"noteIds\":[],\"noteTitles\":[],\"keywords\":[],\"noteCount\":0}");
}

}  // namespace
}  // namespace cairn::semantic
