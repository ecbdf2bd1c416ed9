/*
 * Checks how the notes closest to a given one are chosen, first on bare candidates and then
 * through a stored index. The first test pins the floor, the cut-off from the spread and the tie
 * order; the tests on an index hold find_related_notes to the same floor and order, and add which
 * vectors count, the limits and the errors. The last two cover the wrapper that adds a tier and
 * the worker's state. Results are flattened to strings, so one comparison covers order, numbers
 * and errors together.
 */
#include "semantic/related.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "semantic/stored_notes.h"

namespace cairn::semantic {
namespace {

using testing::first_axis;
using testing::StoredNotes;
using testing::vector_with_first;

// A NaN compares false with any bound and turns a sum it enters into NaN; one case below needs
// both effects.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keeps the candidates' order, so comparing ids checks the ranking as well as the selection.
std::vector<std::string> ids_of(const std::vector<RelatedCandidate>& candidates) {
  std::vector<std::string> ids;
  for (const auto& candidate : candidates) ids.push_back(candidate.note_id);
  return ids;
}

// A score passes at 0.25 or more, and from eight candidates on it must also reach the mean plus
// 1.5 times the spread: 0.36 + 1.5 * 0.18 = 0.63 for one 0.9 among nine 0.3s. What passes is
// ordered by falling score and then cut to the limit.
TEST(PickRelatedNotes, KeepsScoresAboveTheFloorAndAboveTheSpreadWithEnoughCandidates) {
  struct Case {
    const char* name;
    std::vector<RelatedCandidate> candidates;
    std::size_t limit;
    std::vector<std::string> chosen;
  };
  // The second and third cases differ by a single 0.3. With seven candidates the cut-off would
  // have been about 0.386 + 1.5 * 0.210 = 0.70 and left c alone, so all seven passing shows that
  // it was not applied.
  const Case cases[] = {
      {"seven candidates: only the floor of 0.25",
       {{"a", "", 0.2f},
        {"b", "", 0.26f},
        {"c", "", 0.3f},
        {"d", "", 0.4f},
        {"e", "", 0.5f},
        {"f", "", 0.56f},
        {"g", "", 0.9f}},
       10,
       {"g", "f", "e", "d", "c", "b"}},
      {"seven candidates, one standing out: still no cut-off",
       {{"a", "", 0.3f},
        {"b", "", 0.3f},
        {"c", "", 0.9f},
        {"d", "", 0.3f},
        {"e", "", 0.3f},
        {"f", "", 0.3f},
        {"g", "", 0.3f}},
       10,
       {"c", "a", "b", "d", "e", "f", "g"}},
      // mean 0.375, spread 0.1984, cut-off 0.6727
      {"eight candidates, one standing out: the cut-off applies",
       {{"a", "", 0.3f},
        {"b", "", 0.3f},
        {"c", "", 0.9f},
        {"d", "", 0.3f},
        {"e", "", 0.3f},
        {"f", "", 0.3f},
        {"g", "", 0.3f},
        {"h", "", 0.3f}},
       10,
       {"c"}},
      // mean 0.37875, population spread 0.13697, cut-off 0.5842 (a sample spread would cut 0.59)
      {"the spread is the population's",
       {{"a", "", 0.3f},
        {"b", "", 0.59f},
        {"c", "", 0.3f},
        {"d", "", 0.3f},
        {"e", "", 0.64f},
        {"f", "", 0.3f},
        {"g", "", 0.3f},
        {"h", "", 0.3f}},
       10,
       {"e", "b"}},
      // mean 0.36, spread 0.18, cut-off 0.63
      {"ten candidates, one at 0.9 and nine at 0.3",
       {{"a", "", 0.3f},
        {"b", "", 0.3f},
        {"c", "", 0.3f},
        {"d", "", 0.3f},
        {"e", "", 0.9f},
        {"f", "", 0.3f},
        {"g", "", 0.3f},
        {"h", "", 0.3f},
        {"i", "", 0.3f},
        {"j", "", 0.3f}},
       10,
       {"e"}},
      // No spread: the cut-off equals the score and all pass; ties go by id bytes.
      {"eight equal scores",
       {{"h", "", 0.5f},
        {"B", "", 0.5f},
        {"a", "", 0.5f},
        {"_x", "", 0.5f},
        {"9", "", 0.5f},
        {"g", "", 0.5f},
        {"c", "", 0.5f},
        {"Z", "", 0.5f}},
       5,
       {"9", "B", "Z", "_x", "a"}},
      {"the floor itself passes", {{"a", "", std::nextafter(0.25f, 0.0f)}, {"b", "", 0.25f}}, 10, {"b"}},
      // The mean is NaN, so the cut-off is too, and only the floor counts.
      {"a NaN score never passes and a NaN cut-off leaves the floor",
       {{"a", "", kNaN},
        {"b", "", 0.2f},
        {"c", "", 0.3f},
        {"d", "", 0.25f},
        {"e", "", 0.9f},
        {"f", "", 0.3f},
        {"g", "", 0.1f},
        {"h", "", 0.1f}},
       10,
       {"e", "c", "f", "d"}},
      {"no candidates", {}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(pick_related_notes(c.candidates, c.limit)), c.chosen);
  }
}

// The pool is printed beside the list because the two differ: it counts the notes that were
// scored, including those too weak to be listed.
std::string found_json(const Result<RelatedFound>& found) {
  if (!found.has_value()) return "error: " + found.error().message;
  ordered_json notes = ordered_json::array();
  for (const auto& note : found->notes) notes.push_back(serialize_related_note(note));
  return "pool " + std::to_string(found->pool) + (found->has_vector ? ", has vector " : ", no vector ") +
         write_json(notes).value();
}

// With "me" on the first axis, another note's score is the first value of its vector. Each label
// is tried at its lower bound (0.55, 0.38, 0.25) and one float below it. The pool of 6 includes
// too-weak but not "me" or the two notes without a usable vector; six is also too few for the
// cut-off from the spread.
TEST(FindRelatedNotes, ScoresEveryOtherUsableVectorAndLabelsItsStrength) {
  StoredNotes notes;
  notes.add("me", "Mig", "x", first_axis());
  notes.add("strong", "S", "x", vector_with_first(0.55f));
  notes.add("good-high", "G1", "x", vector_with_first(std::nextafter(0.55f, 0.0f)));
  notes.add("good-low", "G2", "x", vector_with_first(0.38f));
  notes.add("possible-high", "P1", "x", vector_with_first(std::nextafter(0.38f, 0.0f)));
  notes.add("possible-low", "P2", "x", vector_with_first(0.25f));
  notes.add("too-weak", "W", "x", vector_with_first(std::nextafter(0.25f, 0.0f)));
  notes.add("no-vector", "N", "x");
  notes.add("bad-vector", "B", "x");
  // 1538 bytes is two more than 384 floats of four bytes take.
  notes.add_vector_blob("bad-vector", std::vector<unsigned char>(1538, 0));

  EXPECT_EQ(found_json(find_related_notes(notes.path(), "me", 10)),
            "pool 6, has vector "
            R"([{"noteId":"strong","title":"S","score":0.55,"strength":"strong"},)"
            R"({"noteId":"good-high","title":"G1","score":0.54999995,"strength":"good"},)"
            R"({"noteId":"good-low","title":"G2","score":0.38,"strength":"good"},)"
            R"({"noteId":"possible-high","title":"P1","score":0.37999997,"strength":"possible"},)"
            R"({"noteId":"possible-low","title":"P2","score":0.25,"strength":"possible"}])");
}

TEST(FindRelatedNotes, LimitIsBroughtIntoOneToTen) {
  StoredNotes notes;
  notes.add("me", "Mig", "x", first_axis());
  // Twelve equal scores have no spread, so all pass and the limit alone decides how many are
  // listed. Starting at 10 gives each id two digits, which makes byte order the numeric order and
  // n10 the first of the ties.
  for (int i = 10; i < 22; ++i) notes.add("n" + std::to_string(i), "T", "x", vector_with_first(0.5f));
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::size_t listed;
  };
  const Case cases[] = {{"0 lists one", 0, 1}, {"3 lists three", 3, 3}, {"50 lists ten", 50, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_related_notes(notes.path(), "me", c.limit);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    // Must stop the test on a mismatch, since front() below needs a list that is not empty.
    ASSERT_EQ(found->notes.size(), c.listed);
    EXPECT_EQ(found->pool, 12u);
    EXPECT_EQ(found->notes.front().note_id, "n10");
  }
}

// Having nothing to compare with is an answer, not an error, even for a well-formed id that was
// never stored. The note "other" has a good vector, so a pool of 0 shows that scoring did not take
// place.
TEST(FindRelatedNotes, ANoteWithoutAUsableVectorHasNoRelatedNotes) {
  StoredNotes notes;
  notes.add("other", "O", "x", first_axis());
  notes.add("plain", "P", "x");
  notes.add("broken", "B", "x");
  notes.add_vector_blob("broken", vector_to_blob(Vector(383, 0.05f)));
  for (const char* id : {"plain", "broken", "never-stored"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(found_json(find_related_notes(notes.path(), id, 5)), "pool 0, no vector []");
  }
}

TEST(FindRelatedNotes, FailsForABadIdOrAFileThatCannotBeOpened) {
  StoredNotes notes;
  notes.add("a", "A", "x", first_axis());
  struct Case {
    const char* name;
    std::filesystem::path db_path;
    std::string note_id;
    std::string error;
  };
  // The last case has a valid id, so its error can come only from opening the file: the text is
  // SQLite's own, and the missing file is not created on the way.
  const Case cases[] = {
      {"a path in the id", notes.path(), "../a", "Ugyldigt note-id."},
      {"an empty id", notes.path(), "", "Ugyldigt note-id."},
      {"an id of 129 bytes", notes.path(), std::string(129, 'a'), "Ugyldigt note-id."},
      {"a missing file", notes.path().parent_path() / "missing.sqlite3", "a", "unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found_json(find_related_notes(c.db_path, c.note_id, 5)), "error: " + c.error);
  }
}

std::string result_json(const Result<RelatedNotesResult>& result) {
  if (!result.has_value()) return "error: " + result.error().message;
  return write_json(serialize_related_notes_result(*result)).value();
}

// The blocked tier is settled before the id is looked at: "not/valid" gives no error here, while
// the next test gets one for the same id once vectors exist.
TEST(RelatedNotesWithStatus, AnIndexWithoutVectorsIsBlockedWhateverTheId) {
  StoredNotes notes;
  notes.add("a", "A", "x");
  WorkerStatus worker;
  EXPECT_EQ(result_json(related_notes_with_status(notes.path(), worker, "not/valid", std::nullopt)),
            R"({"tier":"blocked","why":"local-unavailable","status":{"modelId":)"
            R"("paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"idle","error":null,)"
            R"("indexed":0,"total":1},"hasVector":false,"pool":0,"notes":[]})");
}

TEST(RelatedNotesWithStatus, WithVectorsAnswersLocallyOrFails) {
  StoredNotes notes;
  notes.add("me", "Mig", "x", first_axis());
  for (const char* id : {"b", "c", "d", "e", "f", "g"}) notes.add(id, id, "x", vector_with_first(0.5f));
  notes.add("plain", "P", "x");
  WorkerStatus worker;
  worker.set("ready", std::nullopt);
  // Both answers share this status because it describes the index and not the note asked for:
  // seven notes with a vector, and "plain" as the eighth.
  const std::string status =
      R"("status":{"modelId":"paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"ready",)"
      R"("error":null,"indexed":7,"total":8})";

  EXPECT_EQ(result_json(related_notes_with_status(notes.path(), worker, "plain", std::nullopt)),
            R"({"tier":"local","why":"local-is-enough",)" + status + R"(,"hasVector":false,"pool":0,"notes":[]})");

  // Six candidates pass; an absent limit lists five.
  std::string five;
  // The scores are equal, so the ids' order decides and g is the one left out.
  for (const char* id : {"b", "c", "d", "e", "f"}) {
    five += std::string(five.empty() ? "" : ",") + R"({"noteId":")" + id + R"(","title":")" + id +
            R"(","score":0.5,"strength":"good"})";
  }
  EXPECT_EQ(
      result_json(related_notes_with_status(notes.path(), worker, "me", std::nullopt)),
      R"({"tier":"local","why":"local-is-enough",)" + status + R"(,"hasVector":true,"pool":6,"notes":[)" + five + "]}");

  EXPECT_EQ(result_json(related_notes_with_status(notes.path(), worker, "not/valid", 3)), "error: Ugyldigt note-id.");
}

}  // namespace
}  // namespace cairn::semantic
