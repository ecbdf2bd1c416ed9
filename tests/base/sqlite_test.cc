/*
 * Exercises the SQLite wrapper against real databases: a transaction's fate at scope end, the size
 * of the write-ahead log, parameter binding and error texts. Connections open first, statements
 * are prepared from them, values are bound, and then step or run executes. Failures come back as
 * values holding a message, so the tests check has_value before going on. Tests that need a file
 * on disk use a temporary directory, the others an in-memory database.
 */
#include "base/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace cairn::sqlite {
namespace {

constexpr int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Gathers the first column of each row as text, so integers come back as strings such as "2". A
// prepare failure is reported and gives an empty list; stepping ends at the first result that is
// not a row.
std::vector<std::string> column_values(Connection& db, std::string_view sql) {
  std::vector<std::string> values;
  auto query = db.prepare(sql);
  if (!query.has_value()) {
    ADD_FAILURE() << query.error().message;
    return values;
  }
  while (true) {
    auto row = query->step();
    if (!row.has_value() || !*row) break;
    values.push_back(query->column_text(0));
  }
  return values;
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
  testing::TempDir dir;
  auto db = Connection::open((dir / "t.db").string(), kCreate);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE(db->execute("CREATE TABLE t (v INTEGER)").has_value());
  {
    // Goes out of scope without a commit, which must undo the insert of 1; the later result
    // therefore holds only 2.
    auto abandoned = Transaction::begin(*db);
    ASSERT_TRUE(abandoned.has_value());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)").has_value());
  }
  {
    auto kept = Transaction::begin(*db);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (2)").has_value());
    ASSERT_TRUE(kept->commit().has_value());
  }
  EXPECT_EQ(column_values(*db, "SELECT v FROM t"), std::vector<std::string>{"2"});
}

// In WAL mode an open read can keep SQLite from starting the log over, so it would grow with each
// commit. The size is taken while the connection is open, because closing the last one normally
// removes the log file.
TEST(SqliteTransaction, AReadLeftOnARowDoesNotKeepTheLogFromBeingCheckpointed) {
  testing::TempDir dir;
  const auto path = dir / "t.db";
  auto db = Connection::open(path.string(), kCreate);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  // A checkpoint is tried once the log reaches 16 pages, and a size limit of 0 cuts the file down
  // when the log is reset.
  ASSERT_TRUE(db->execute("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 16; PRAGMA journal_size_limit = 0;"
                          "CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)")
                  .has_value());
  const std::vector<unsigned char> page(4000, 0x5a);
  for (int round = 0; round < 300; ++round) {
    auto transaction = Transaction::begin(*db);
    ASSERT_TRUE(transaction.has_value());
    auto write = db->prepare("INSERT OR REPLACE INTO t (id, v) VALUES (?1, ?2)");
    ASSERT_TRUE(write.has_value());
    // Ids run from 0 to 9 and rows are replaced, so the table stays at ten rows at most while the
    // log gets 300 writes.
    ASSERT_TRUE(write->bind(1, std::int64_t{round % 10}).has_value());
    ASSERT_TRUE(write->bind(2, page).has_value());
    ASSERT_TRUE(write->run().has_value());
    // Read one row and keep the statement alive across the commit.
    auto read = db->prepare("SELECT id FROM t");
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->step().value());
    // The read still stands on its row here, as it is destroyed only at the end of the round.
    ASSERT_TRUE(transaction->commit().has_value());
  }
  // 300 commits of a 4 KB row each: unchecked, the log would hold them all (well over a megabyte).
  EXPECT_LT(std::filesystem::file_size(path.string() + "-wal"), 256u * 1024u);
}

TEST(SqliteStatement, BindAllBindsInOrderAndEmptyValuesAreNotNull) {
  auto db = Connection::open(":memory:", kCreate);
  ASSERT_TRUE(db.has_value());
  // Parameters count from 1 and columns from 0. Using ?2 twice shifts the columns: the third
  // parameter is read back from column 3.
  auto query = db->prepare("SELECT ?1, ?2, typeof(?2), ?3, typeof(?4), typeof(?5), length(?5)");
  ASSERT_TRUE(query.has_value());
  ASSERT_TRUE(query->bind_all(std::string_view("first"), std::int64_t{-7}, std::string("third")).has_value());
  // Empty values whose storage is a null pointer.
  ASSERT_TRUE(query->bind(4, std::string_view()).has_value());
  // SQLite binds NULL when handed a null data pointer, so typeof must say "blob" here; a NULL
  // would give "null".
  ASSERT_TRUE(query->bind(5, std::span<const unsigned char>()).has_value());
  ASSERT_EQ(query->step().value(), true);
  EXPECT_EQ(query->column_text(0), "first");
  EXPECT_EQ(query->column_int64(1), -7);
  EXPECT_EQ(query->column_text(2), "integer");
  EXPECT_EQ(query->column_text(3), "third");
  EXPECT_EQ(query->column_text(4), "text");
  EXPECT_EQ(query->column_text(5), "blob");
  EXPECT_EQ(query->column_int64(6), 0);
}

TEST(Sqlite, FailuresCarrySqlitesOwnText) {
  testing::TempDir dir;
  // The create flag makes the database file but not its parent directory, so opening fails.
  auto missing = Connection::open((dir / "absent" / "t.db").string(), kCreate);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "unable to open database file");

  auto db = Connection::open(":memory:", kCreate);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->prepare("SELEC 1").error().message, "near \"SELEC\": syntax error");
  EXPECT_EQ(db->execute("INSERT INTO absent VALUES (1)").error().message, "no such table: absent");

  ASSERT_TRUE(db->execute("CREATE TABLE t (id TEXT PRIMARY KEY); INSERT INTO t VALUES ('a')").has_value());
  auto insert = db->prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind(1, std::string_view("a")).has_value());
  // The duplicate key shows only when the statement runs; preparing and binding it succeed.
  EXPECT_EQ(insert->run().error().message, "UNIQUE constraint failed: t.id");
}

}  // namespace
}  // namespace cairn::sqlite
