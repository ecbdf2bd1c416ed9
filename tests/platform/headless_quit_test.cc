// Quitting the headless program: what it answered ok is done before it ends, and it ends cleanly.

#include <gtest/gtest.h>

#include <string>

#include "base/json_read.h"
#include "headless_program.h"

namespace cairn::platform {
namespace {

// Note 5 gets the id n5 and the content "ord5 tekst", so each note holds one word that no other
// note has, and a search for it tells whether that one note is indexed.
std::string index_line(int note) {
  const std::string id = std::to_string(note);
  return R"({"id":)" + id + R"(,"cmd":"queue_note_indexing","args":{"noteId":"n)" + id +
         R"(","title":"T","content":"ord)" + id + R"( tekst","updatedAt":1}})" + "\n";
}

std::string delete_line(int note) {
  return R"({"id":0,"cmd":"delete_note_index","args":{"noteId":"n)" + std::to_string(note) + R"("}})" + "\n";
}

TEST_F(HeadlessProgram, EveryAcceptedChangeIsAppliedBeforeTheProgramEnds) {
  // Three sessions, each ending right after its last request was answered.
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    std::string input;
    // Session 1 indexes notes 100 to 199 and then deletes 100 to 129, which makes 130 answers. The
    // deletions come last, so they are the changes closest to the end of input.
    for (int note = session * 100; note < session * 100 + 100; ++note) input += index_line(note);
    for (int note = session * 100; note < session * 100 + 30; ++note) input += delete_line(note);
    const auto run = serve(input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), 130u);
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  }

  // A further run on the same home can find only what the three sessions stored.
  const auto check = serve(R"({"id":1,"cmd":"semantic_status","args":{}})"
                           "\n"
                           R"({"id":2,"cmd":"hybrid_search","args":{"query":"ord5"}})"
                           "\n"
                           R"({"id":3,"cmd":"hybrid_search","args":{"query":"ord299"}})"
                           "\n");
  std::map<int, json> answers;
  for (const auto& line : lines(check.out)) {
    const json answer = json::parse(line);
    answers[answer["id"].get<int>()] = answer;
  }
  // Each session leaves 100 - 30 = 70 notes, and 3 * 70 = 210.
  EXPECT_EQ(answers[1]["ok"]["total"], 210) << check.out;
  // Note 5 went in the first session, but notes 50 to 59 remain, so an empty result also requires
  // that ord5 does not match ord50.
  EXPECT_EQ(answers[2]["ok"], json::array()) << "a deleted note is still found";
  EXPECT_EQ(answers[3]["ok"].size(), 1u);
}

}  // namespace
}  // namespace cairn::platform
