#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "semantic/index_db.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

namespace fs = std::filesystem;
using cairn::testing::FakeClock;
using cairn::testing::TempDir;

// The stream is a temporary, so the file is flushed and closed at the end of the statement and is
// complete before the next step looks at it.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using cairn::testing::read_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no fixed order, so the expected lists in the tests must be
  // sorted by bytes too.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(IsCorruptionError, KnowsTheCorruptionPhrasesInAnyAsciiCase) {
  struct Case {
    const char* text;
    bool corrupt;
  };
  // A phrase counts wherever it stands in the text, so an error with words put in front of it is
  // still recognised. The last four are ordinary failures, such as a lock or a missing table, and
  // must not be taken for damage.
  const Case cases[] = {
      {"database disk image is malformed", true},
      {"DATABASE DISK IMAGE IS MALFORMED", true},
      {"index failed: database disk image is malformed", true},
      {"malformed database schema (notes) - incomplete input", true},
      {"database corruption: SQLite integrity check failed: *** in database main ***", true},
      {"file is encrypted or is not a database", true},
      {"file is not a database", true},
      {"File Is Not A Database", true},
      {"no such table: notes", false},
      {"database is locked", false},
      {"unable to open database file", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_corruption_error(c.text), c.corrupt);
  }
}

// Its digits appear literally in the expected file names below and must be changed together with
// them.
constexpr int64_t kNowMs = 1'700'000'000'123;

TEST(QuarantineSemanticDb, MovesTheFileAndTheCompanionsThatExist) {
  struct Case {
    const char* name;
    std::string file_name;
    std::vector<std::string> companions;
    std::vector<std::string> expected;
  };
  // The new name always begins with semantic-index.sqlite3, even when the old one was different,
  // as the last case shows; its log is still found under the old name.
  const Case cases[] = {
      {"both companions",
       "semantic-index.sqlite3",
       {"-wal", "-shm"},
       {"semantic-index.sqlite3.corrupt-1700000000123", "semantic-index.sqlite3.corrupt-1700000000123-shm",
        "semantic-index.sqlite3.corrupt-1700000000123-wal"}},
      {"only the log",
       "semantic-index.sqlite3",
       {"-wal"},
       {"semantic-index.sqlite3.corrupt-1700000000123", "semantic-index.sqlite3.corrupt-1700000000123-wal"}},
      {"only the shared memory",
       "semantic-index.sqlite3",
       {"-shm"},
       {"semantic-index.sqlite3.corrupt-1700000000123", "semantic-index.sqlite3.corrupt-1700000000123-shm"}},
      {"no companions", "semantic-index.sqlite3", {}, {"semantic-index.sqlite3.corrupt-1700000000123"}},
      {"a name that is not UTF-8",
       "index-\xff.sqlite3",
       {"-wal"},
       {"semantic-index.sqlite3.corrupt-1700000000123", "semantic-index.sqlite3.corrupt-1700000000123-wal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / c.file_name;
    write_file(path, "main");
    // Each companion holds its own suffix as text, so a mix-up of -wal and -shm would show when
    // the moved files are read back.
    for (const std::string& suffix : c.companions) write_file(path.string() + suffix, suffix);

    FakeClock clock(kNowMs);
    ScopedLogCapture log;
    ASSERT_TRUE(quarantine_semantic_db(path, clock).has_value());

    EXPECT_EQ(names_in(dir.path()), c.expected);
    // The first expected name is the main file: the others are the same name with a suffix and so
    // sort after it.
    const fs::path moved = dir / c.expected[0];
    EXPECT_EQ(read_file(moved), "main");
    for (const std::string& suffix : c.companions) EXPECT_EQ(read_file(moved.string() + suffix), suffix);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[Cairn semantic] quarantined corrupt database at " + moved.string()});
  }
}

TEST(QuarantineSemanticDb, MissingFileIsNoFailureAndMovesNothing) {
  TempDir dir;
  // A log without its database stays where it is: without the main file nothing is moved, nothing
  // is logged and the call still succeeds.
  write_file(dir / "semantic-index.sqlite3-wal", "wal");
  FakeClock clock(kNowMs);
  ScopedLogCapture log;
  ASSERT_TRUE(quarantine_semantic_db(dir / "semantic-index.sqlite3", clock).has_value());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"semantic-index.sqlite3-wal"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(QuarantineSemanticDb, CompanionThatCannotBeMovedIsDeleted) {
  TempDir dir;
  const fs::path path = dir / "semantic-index.sqlite3";
  write_file(path, "main");
  write_file(dir / "semantic-index.sqlite3-wal", "stale log");
  write_file(dir / "semantic-index.sqlite3-shm", "shm");
  // A non-empty folder at the log's new name: no rename can replace it, not even root's.
  fs::create_directory(dir / "semantic-index.sqlite3.corrupt-1700000000123-wal");
  write_file(dir / "semantic-index.sqlite3.corrupt-1700000000123-wal" / "keep", "");

  FakeClock clock(kNowMs);
  // The log cannot be moved but the call succeeds, because the main file could be. The old log has
  // to go: SQLite looks for a log by the database's name, and this one would lie next to a new
  // index of the same name.
  ASSERT_TRUE(quarantine_semantic_db(path, clock).has_value());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"semantic-index.sqlite3.corrupt-1700000000123",
                                                            "semantic-index.sqlite3.corrupt-1700000000123-shm",
                                                            "semantic-index.sqlite3.corrupt-1700000000123-wal"}));
  EXPECT_EQ(names_in(dir / "semantic-index.sqlite3.corrupt-1700000000123-wal"), std::vector<std::string>{"keep"});
}

TEST(QuarantineSemanticDb, FailuresLeaveEverythingInPlace) {
  struct Case {
    const char* name;
    int64_t now_ms;
    bool block_new_name;
    const char* expected;
  };
  // The first message ends in the system's text for renaming a file onto a folder. In the second
  // case the time is before 1970, so no name can be formed and the call fails before it moves
  // anything.
  const Case cases[] = {
      {"the new name is taken by a non-empty folder", kNowMs, true,
       "Kunne ikke flytte korrupt semantic database til quarantine: Is a directory"},
      {"a clock before 1970", -1, false, "system clock is set before 1970-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "semantic-index.sqlite3";
    write_file(path, "main");
    write_file(dir / "semantic-index.sqlite3-wal", "wal");
    std::vector<std::string> before = {"semantic-index.sqlite3", "semantic-index.sqlite3-wal"};
    if (c.block_new_name) {
      fs::create_directory(dir / "semantic-index.sqlite3.corrupt-1700000000123");
      write_file(dir / "semantic-index.sqlite3.corrupt-1700000000123" / "keep", "");
      // Appending keeps the list sorted, because "-" comes before "." in byte order:
      // semantic-index.sqlite3-wal stands before semantic-index.sqlite3.corrupt.
      before.push_back("semantic-index.sqlite3.corrupt-1700000000123");
    }

    FakeClock clock(c.now_ms);
    ScopedLogCapture log;
    auto quarantined = quarantine_semantic_db(path, clock);
    ASSERT_FALSE(quarantined.has_value());
    EXPECT_EQ(quarantined.error().message, c.expected);
    // The log must still be there under its old name as well. Had it been moved before the main
    // file failed, the database would be left without it.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_file(path), "main");
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace cairn::semantic
