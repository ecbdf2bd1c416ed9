/*
 * Checks the JSON that joins a worker's in-memory state with the note counts found in an index
 * file. The tests go through status_json, which reads the status for a path and a WorkerStatus,
 * serializes it and writes it as text, so key order is pinned along with the values. The file on
 * disk supplies the counts, and the WorkerStatus the state and error, unless the file itself is
 * damaged.
 */
#include "semantic/status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "base/json_write.h"
#include "semantic/stored_notes.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

using testing::first_axis;
using testing::StoredNotes;

std::string status_json(const std::filesystem::path& db_path, const WorkerStatus& worker) {
  return write_json(serialize_semantic_status(read_semantic_status(db_path, worker))).value();
}

// The third note is stored without a vector, so it counts in total but not in indexed: 2 of 3.
// Changing the worker's state afterwards must leave both counts as they were.
TEST(SemanticStatus, CountsNotesAndNotesWithVectors) {
  StoredNotes notes;
  notes.add("a", "A", "en", first_axis());
  notes.add("b", "B", "to", first_axis());
  notes.add("c", "C", "tre");
  WorkerStatus worker;
  EXPECT_EQ(status_json(notes.path(), worker),
            R"({"modelId":"paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"idle","error":null,)"
            R"("indexed":2,"total":3})");
  worker.set("ready", std::nullopt);
  EXPECT_EQ(status_json(notes.path(), worker),
            R"({"modelId":"paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"ready","error":null,)"
            R"("indexed":2,"total":3})");
}

TEST(SemanticStatus, AnUnreadableDatabaseShowsNoNotesBesideTheWorkersState) {
  cairn::testing::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  // Each step leaves the file in a state the counts can't be read from. The last one does hold a
  // note, yet total must still be 0, so a partly usable file gives no partial count.
  const Case cases[] = {
      {"missing file", [](const std::filesystem::path&) {}},
      {"no tables",
       [](const std::filesystem::path& path) {
         auto db = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(db.has_value());
         ASSERT_TRUE(db->execute("CREATE TABLE other (x)").has_value());
       }},
      {"notes but no vector table",
       [](const std::filesystem::path& path) {
         auto db = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(db.has_value());
         ASSERT_TRUE(db->execute("CREATE TABLE notes (id TEXT); INSERT INTO notes VALUES ('a')").has_value());
       }},
  };
  WorkerStatus worker;
  worker.set("error", "The embedding model couldn't be loaded: no model files");
  // Numbering the files gives each case its own path, so the missing file really is missing and no
  // case opens what another made.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / ("index-" + std::to_string(++n) + ".sqlite3");
    c.make(path);
    EXPECT_EQ(status_json(path, worker),
              R"({"modelId":"paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"error",)"
              R"("error":"The embedding model couldn't be loaded: no model files","indexed":0,"total":0})");
  }
}

TEST(SemanticStatus, ADamagedFileIsShownAsTheIndexBeingUnavailableAndReportedToTheWorker) {
  cairn::testing::TempDir dir;
  const auto path = dir / "semantic-index.sqlite3";
  std::ofstream(path) << "plain text, no pages";
  WorkerStatus worker;
  int reports = 0;
  // The hook must be in place before the status is read, because that read is what finds the
  // damage and calls it.
  worker.set_corruption_hook([&reports] { ++reports; });
  EXPECT_EQ(status_json(path, worker),
            R"({"modelId":"paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1","state":"error",)"
            R"("error":"The semantic index isn't available: file is not a database","indexed":0,"total":0})");
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace cairn::semantic
