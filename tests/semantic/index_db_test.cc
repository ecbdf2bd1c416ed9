/*
 * Opens index databases in temporary folders through open_semantic_db and
 * open_semantic_db_readonly, then checks the returned connection, the captured log and the files
 * on disk. Several tests follow one path: a first open creates the index, SQL or file operations
 * change it, and a second open must bring it up to date, leave it alone or fail with a given text.
 * State passes between the opens through the files, so scopes matter: they decide when the earlier
 * connection closes. The helpers in front turn query results into strings, so that checks compare
 * plain text and a failing statement shows its SQL.
 */
#include "semantic/index_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

namespace fs = std::filesystem;
using cairn::testing::TempDir;

// Expected when an open stores the model id, on a new file as well as over a missing or different
// id. The tests compare the whole list of captured lines with it, so an extra line fails them too.
const std::string kModelLine =
    "[Cairn semantic] embedding model is now paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1; "
    "the vectors are rebuilt as notes are indexed";
// Has the form of the queries that select key || '|' || value. Compared as a list of one row, it
// also shows that semantic_meta holds no other key.
const std::string kStoredModel = "embedding_model|paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1";

// A connection of its own, as another program would open the file.
sqlite::Connection open_plain(const fs::path& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
  auto db = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(db.has_value()) << db.error().message;
  return std::move(db).value();
}

// The text may hold several statements separated by semicolons. A failing ASSERT returns from this
// helper only: the test is marked as failed, but the caller goes on with its next line.
void exec(sqlite::Connection& db, const std::string& sql) {
  auto done = db.execute(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
}

// The first column of each row, as text.
std::vector<std::string> rows(sqlite::Connection& db, std::string_view sql) {
  std::vector<std::string> out;
  auto query = db.prepare(sql);
  if (!query.has_value()) {
    // Records the failure and goes on, because the ASSERT macros need a function that returns
    // void.
    ADD_FAILURE() << sql << ": " << query.error().message;
    return out;
  }
  while (true) {
    // A step has three outcomes: an error, true with a row to read, or false at the end. After an
    // error the rows read so far are still returned, beside the recorded failure.
    auto row = query->step();
    if (!row.has_value()) ADD_FAILURE() << sql << ": " << row.error().message;
    if (!row.has_value() || !*row) break;
    out.push_back(query->column_text(0));
  }
  return out;
}

// Any count but one gives a text such as "<0 rows>" or "<3 rows>", so a comparison with a real
// value fails and shows the count, and values[0] is not read from an empty list.
std::string one_value(sqlite::Connection& db, std::string_view sql) {
  auto values = rows(db, sql);
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " rows>";
}

// The stream is a temporary, so the file is written and closed when the statement ends. Binary
// mode keeps line ends as given.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A directory iterator gives entries in no set order; sorting makes the list comparable.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Bumping the schema cookie makes the next connection read the edited schema.
void edit_schema(sqlite::Connection& db, const std::string& edit) {
  // The cookie is read first and written back one higher, so 12 becomes 13. writable_schema has to
  // be on while sqlite_master is updated and goes off again at the end.
  const std::string version = one_value(db, "PRAGMA schema_version");
  exec(db, "PRAGMA writable_schema = ON; " + edit + "; PRAGMA schema_version = " +
               std::to_string(std::stoll(version) + 1) + "; PRAGMA writable_schema = OFF;");
}

TEST(OpenSemanticDb, FreshFolderGetsTheWholeSchemaTheModelIdAndTheMarker) {
  TempDir dir;
  const fs::path path = dir / "semantic-index.sqlite3";
  // Has to exist before the open, or the lines logged during it would be missed.
  ScopedLogCapture log;
  auto db = open_semantic_db(path);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_EQ(log.lines(), std::vector<std::string>{kModelLine});

  // The filters drop SQLite's own entries and the shadow tables of the full-text index. In LIKE an
  // underscore stands for exactly one character, so 'notes_fts_%' needs at least one more
  // character after notes_fts, and the table notes_fts itself stays in the list.
  EXPECT_EQ(
      rows(*db,
           "SELECT type || '|' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
           "AND name NOT LIKE 'notes_fts_%' ORDER BY name"),
      (std::vector<std::string>{"table|clusters", "table|deleted_note_tombstones", "index|idx_embeddings_hash",
                                "index|idx_note_clusters_cluster", "index|idx_notes_updated_at", "table|note_clusters",
                                "table|note_embeddings", "table|notes", "table|notes_fts", "table|semantic_meta"}));
  // The latest notes come straight from the update-time index, without sorting every note.
  auto plan =
      db->prepare("EXPLAIN QUERY PLAN SELECT id, title, content FROM notes ORDER BY updated_at DESC, id ASC LIMIT 600");
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  ASSERT_TRUE(plan->step().value());
  // Column 3 of EXPLAIN QUERY PLAN is the readable detail. A sort would add a second row for a
  // temporary B-tree, which the next check rules out.
  EXPECT_EQ(plan->column_text(3), "SCAN notes USING INDEX idx_notes_updated_at");
  EXPECT_FALSE(plan->step().value());  // no sorting step after it
  // External content: the full-text table keeps no copy of the text.
  EXPECT_EQ(rows(*db, "SELECT name FROM sqlite_master WHERE name LIKE 'notes_fts_%' ORDER BY name"),
            (std::vector<std::string>{"notes_fts_config", "notes_fts_data", "notes_fts_docsize", "notes_fts_idx"}));
  EXPECT_EQ(rows(*db, "SELECT key || '|' || value FROM semantic_meta"), std::vector<std::string>{kStoredModel});
  EXPECT_EQ(one_value(*db, "PRAGMA quick_check"), "ok");

  const fs::path marker = dir / "semantic-index.sqlite3.scrubbed";
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  // The compaction's checkpoint emptied the write-ahead log, and nothing was written after it.
  EXPECT_EQ(fs::file_size(dir / "semantic-index.sqlite3-wal"), 0u);
}

TEST(OpenSemanticDb, ConnectionCarriesItsPragmas) {
  TempDir dir;
  auto db = open_semantic_db(dir / "semantic-index.sqlite3");
  ASSERT_TRUE(db.has_value()) << db.error().message;
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"foreign_keys", "1"}, Case{"journal_mode", "wal"}, Case{"synchronous", "1"},
                        Case{"busy_timeout", "2500"}, Case{"secure_delete", "1"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_value(*db, std::string("PRAGMA ") + c.name), c.expected);
  }
  auto other = open_plain(dir / "semantic-index.sqlite3");
  EXPECT_EQ(one_value(other, "PRAGMA journal_mode"), "wal");
}

TEST(OpenSemanticDb, SchemaChecksForeignKeysAndCascadesDeletes) {
  TempDir dir;
  auto db = open_semantic_db(dir / "semantic-index.sqlite3");
  ASSERT_TRUE(db.has_value()) << db.error().message;
  // No note has the id 'ghost', so the insert fails only on a connection with foreign_keys on.
  EXPECT_EQ(db->execute("INSERT INTO note_embeddings VALUES ('ghost', 'h', x'00', 1)").error().message,
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(db->execute("INSERT INTO notes (id, content, updated_at) VALUES ('a', 'x', 1)").error().message,
            "NOT NULL constraint failed: notes.title");

  // Notes and clusters go in before the rows that refer to them, since the foreign keys are
  // checked. Deleting note a must take its embedding and its link to c1 along, which leaves the
  // links of b to c1 and c2.
  exec(*db,
       "INSERT INTO notes VALUES ('a', 'A', 'x', 1), ('b', 'B', 'y', 2);"
       "INSERT INTO note_embeddings VALUES ('a', 'h', x'00', 1), ('b', 'h', x'00', 2);"
       "INSERT INTO clusters VALUES ('c1', 'T', x'00', 2, 1, 1), ('c2', 'U', x'00', 1, 1, 1);"
       "INSERT INTO note_clusters VALUES ('a', 'c1', 0.5), ('b', 'c1', 0.25), ('b', 'c2', 0.0);"
       "DELETE FROM notes WHERE id = 'a';");
  EXPECT_EQ(rows(*db, "SELECT note_id FROM note_embeddings"), std::vector<std::string>{"b"});
  EXPECT_EQ(rows(*db, "SELECT note_id || '|' || cluster_id FROM note_clusters ORDER BY cluster_id"),
            (std::vector<std::string>{"b|c1", "b|c2"}));
  // The cascade from the other parent: of the two links of b, the one to c1 goes and the one to c2
  // stays.
  exec(*db, "DELETE FROM clusters WHERE id = 'c1'");
  EXPECT_EQ(rows(*db, "SELECT note_id || '|' || cluster_id FROM note_clusters"), std::vector<std::string>{"b|c2"});
}

// Fills a page's worth of notes and deletes them again, so that the file has free pages that only a
// VACUUM gives back.
void leave_free_pages(sqlite::Connection& db) {
  // The recursion counts i from 1 to 200, and SQLite's printf('%.1000c', 'x') repeats the letter
  // 1,000 times. That makes about 200,000 bytes of text, enough to leave whole pages free after
  // the DELETE.
  exec(db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
       "INSERT INTO notes SELECT 'tmp' || i, 'title', printf('%.1000c', 'x'), i FROM n;"
       "DELETE FROM notes WHERE id LIKE 'tmp%';");
}

TEST(OpenSemanticDb, SecondOpenLogsNothingAndDoesNotCompactAgain) {
  TempDir dir;
  const fs::path path = dir / "semantic-index.sqlite3";
  {
    auto db = open_semantic_db(path);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    leave_free_pages(*db);
  }
  auto plain = open_plain(path);
  const std::string free_pages = one_value(plain, "PRAGMA freelist_count");
  // With no free pages to begin with, the later comparison could not tell a compaction from none.
  ASSERT_NE(free_pages, "0");

  ScopedLogCapture log;
  auto again = open_semantic_db(path);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  // A VACUUM would have brought the count down to 0; an unchanged count means that the existing
  // marker kept the second open from compacting.
  EXPECT_EQ(one_value(plain, "PRAGMA freelist_count"), free_pages);
  EXPECT_EQ(rows(*again, "SELECT key || '|' || value FROM semantic_meta"), std::vector<std::string>{kStoredModel});
}

TEST(OpenSemanticDb, AnotherModelIdEmptiesVectorsAndClustersButKeepsNotes) {
  struct Case {
    const char* name;
    const char* meta_edit;
  };
  // The trailing space shows that the id is compared exactly, and the deleted row that a missing
  // id counts as a different one.
  const Case cases[] = {
      {"another model", "UPDATE semantic_meta SET value = 'older-model/clean-chunks-v0'"},
      {"the id with a trailing space", "UPDATE semantic_meta SET value = value || ' '"},
      {"no stored id", "DELETE FROM semantic_meta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "semantic-index.sqlite3";
    {
      auto db = open_semantic_db(path);
      ASSERT_TRUE(db.has_value()) << db.error().message;
      // Puts something in every table, so that what is emptied and what is kept both show. The
      // schema has no triggers, so the full-text index needs its own INSERT, under the rowids of
      // the notes.
      exec(*db,
           "INSERT INTO notes VALUES ('a', 'Alpha', 'first body', 1), ('b', 'Beta', 'second body', 2);"
           "INSERT INTO notes_fts (rowid, title, content) SELECT rowid, title, content FROM notes;"
           "INSERT INTO note_embeddings VALUES ('a', 'h', x'00', 1);"
           "INSERT INTO clusters VALUES ('c1', 'T', x'00', 1, 1, 1);"
           "INSERT INTO note_clusters VALUES ('a', 'c1', 0.5);"
           "INSERT INTO deleted_note_tombstones VALUES ('gone', 5);");
      exec(*db, c.meta_edit);
    }
    ScopedLogCapture log;
    auto db = open_semantic_db(path);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    EXPECT_EQ(log.lines(), std::vector<std::string>{kModelLine});
    EXPECT_EQ(rows(*db, "SELECT key || '|' || value FROM semantic_meta"), std::vector<std::string>{kStoredModel});
    EXPECT_EQ(one_value(*db, "SELECT count(*) FROM note_embeddings"), "0");
    EXPECT_EQ(one_value(*db, "SELECT count(*) FROM clusters"), "0");
    EXPECT_EQ(one_value(*db, "SELECT count(*) FROM note_clusters"), "0");
    EXPECT_EQ(rows(*db, "SELECT id || '|' || title || '|' || content || '|' || updated_at FROM notes ORDER BY id"),
              (std::vector<std::string>{"a|Alpha|first body|1", "b|Beta|second body|2"}));
    // The word "second" is only in the body of note b. Finding b through the join shows that the
    // index kept its entries and still agrees with the rowids.
    EXPECT_EQ(rows(*db,
                   "SELECT n.id FROM notes_fts JOIN notes n ON notes_fts.rowid = n.rowid "
                   "WHERE notes_fts MATCH 'second'"),
              std::vector<std::string>{"b"});
    EXPECT_EQ(rows(*db, "SELECT note_id || '|' || deleted_at FROM deleted_note_tombstones"),
              std::vector<std::string>{"gone|5"});
  }
}

TEST(OpenSemanticDb, DamagedFilesFailWithACorruptionText) {
  struct Case {
    const char* name;
    // Turns a freshly created index at the path into the damaged file.
    void (*damage)(const fs::path& path);
    const char* expected;
  };
  const Case cases[] = {
      {"a text file named like the database",
       [](const fs::path& path) {
         // The log and shared memory go too, so that nothing of the old database is left beside
         // the text file. Removing a file that is already gone only returns false.
         fs::remove(path);
         fs::remove(path.string() + "-wal");
         fs::remove(path.string() + "-shm");
         write_file(path, "These are my notes, not a database.\n");
       },
       // Said by this SQLite for what the phrase "file is encrypted or is not a database" describes.
       "file is not a database"},
      {"a schema that no longer parses",
       [](const fs::path& path) {
         // The stored statement ends right after its opening bracket, which is why the expected
         // text speaks of incomplete input. The edit itself works because this connection had read
         // the intact schema.
         auto db = open_plain(path);
         edit_schema(db, "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (' WHERE name = 'notes'");
       },
       "malformed database schema (notes) - incomplete input"},
      {"a row that breaks a NOT NULL constraint",
       [](const fs::path& path) {
         {
           // The first of two connections only takes NOT NULL off the title column.
           auto db = open_plain(path);
           edit_schema(db,
                       "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT, "
                       "content TEXT NOT NULL, updated_at INTEGER NOT NULL)' WHERE name = 'notes'");
         }
         {
           // A new connection reads the loosened schema and so may insert the NULL title. Putting
           // NOT NULL back afterwards leaves a row that breaks the declared constraint, though the
           // file's structure is sound.
           auto db = open_plain(path);
           exec(db, "INSERT INTO notes (id, title, content, updated_at) VALUES ('a', NULL, 'x', 1)");
           edit_schema(db,
                       "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT "
                       "NULL, content TEXT NOT NULL, updated_at INTEGER NOT NULL)' WHERE name = 'notes'");
         }
       },
       "database corruption: SQLite integrity check failed: NULL value in notes.title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "semantic-index.sqlite3";
    // The returned connection is a temporary and closes with this statement, so the damage is done
    // to a file nobody holds open.
    ASSERT_TRUE(open_semantic_db(path).has_value());
    c.damage(path);
    auto db = open_semantic_db(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().message, c.expected);
    // The three texts have little in common, and each has to be recognised from the message alone.
    EXPECT_TRUE(is_corruption_error(db.error().message));
  }
}

TEST(OpenSemanticDb, CompactionKeepsTheFullTextIndexInStepWithTheNotes) {
  TempDir dir;
  const fs::path path = dir / "semantic-index.sqlite3";
  std::vector<std::string> kept;
  {
    auto db = open_semantic_db(path);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    for (int i = 0; i < 300; ++i) {
      const std::string id = "note" + std::to_string(i);
      // Each note shares the word "common" with all others and has one of its own, such as tok7.
      // The 600 letters add bulk, so that the deletions free whole pages.
      exec(*db, "INSERT INTO notes VALUES ('" + id + "', 'Title " + id + "', 'common words tok" + std::to_string(i) +
                    " ' || printf('%.600c', 'y'), " + std::to_string(i) + ")");
      exec(*db, "INSERT INTO notes_fts (rowid, title, content) SELECT rowid, title, content FROM notes WHERE id = '" +
                    id + "'");
    }
    // Gaps in the rowids: a compaction that renumbered them would point the index at the wrong notes.
    for (int i = 0; i < 300; ++i) {
      const std::string id = "note" + std::to_string(i);
      // Every third note, from note0 to note297, is deleted: 100 go and 200 stay.
      if (i % 3 != 0) {
        kept.push_back(id);
        continue;
      }
      // The FTS5 'delete' command needs the text that was indexed. It is read from notes here, so
      // this has to run before the note's own row is deleted.
      exec(*db,
           "INSERT INTO notes_fts (notes_fts, rowid, title, content) "
           "SELECT 'delete', rowid, title, content FROM notes WHERE id = '" +
               id + "'");
      exec(*db, "DELETE FROM notes WHERE id = '" + id + "'");
    }
  }
  const fs::path marker = dir / "semantic-index.sqlite3.scrubbed";
  // Without the marker the next writable open compacts again.
  ASSERT_TRUE(fs::remove(marker));
  {
    // The read-only open finds the free pages still there, so it does not compact. The scope
    // closes this reader before the writer opens.
    auto reader = open_semantic_db_readonly(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    ASSERT_NE(one_value(*reader, "PRAGMA freelist_count"), "0");
  }

  ScopedLogCapture log;
  auto db = open_semantic_db(path);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  // The compaction logs nothing by itself; the model id is already stored, so its line does not
  // appear either.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(one_value(*db, "PRAGMA freelist_count"), "0");

  const std::string join =
      "SELECT n.id FROM notes_fts JOIN notes n ON notes_fts.rowid = n.rowid WHERE notes_fts MATCH ";
  std::vector<std::string> common = rows(*db, join + "'common'");
  std::sort(common.begin(), common.end());
  // Both lists are sorted as strings, where note10 comes before note2, so they agree in order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(common, kept);
  for (int i = 0; i < 300; ++i) {
    const std::string id = "note" + std::to_string(i);
    const auto found = rows(*db, join + "'tok" + std::to_string(i) + "'");
    // The shared word would not reveal two notes swapped in the index; the single words do. tok4
    // must find note4 alone, and tok3 nothing, since note3 was deleted. MATCH takes whole words,
    // so tok1 does not find tok10.
    EXPECT_EQ(found, i % 3 == 0 ? std::vector<std::string>{} : std::vector<std::string>{id}) << id;
  }
}

// The permission bits in octal, or "missing".
std::string mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  // The mask drops the file type: a regular file with mode 0100600 gives "600". Four octal digits
  // at most fit the buffer.
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

// The usual desktop mask, under which SQLite on its own makes files that others may read.
class UsualFileMask {
 public:
  // umask sets the new mask and returns the old one. Under 022 a file requested with 0666 becomes
  // 0644.
  UsualFileMask() : saved_(::umask(022)) {}
  // The mask belongs to the whole process, so it has to be put back for the tests that follow.
  ~UsualFileMask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(OpenSemanticDb, TheIndexFilesAreTheUsersAlone) {
  const struct {
    const char* name;
    bool earlier_index;  // an index an earlier version left readable to others, its log still there
  } cases[] = {
      {"created fresh", false},
      {"left readable to others", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsualFileMask mask;
    TempDir dir;
    const fs::path path = dir / "semantic-index.sqlite3";
    // Lives to the end of the loop body, so in the second case it is still open when the index is
    // opened again.
    std::optional<sqlite::Connection> holder;
    if (c.earlier_index) {
      ASSERT_TRUE(open_semantic_db(path).has_value());
      // Another connection keeps the log and the shared memory in place, as a crash would.
      holder = open_plain(path);
      // A write makes sure that the log and the shared memory exist; the chmod below fails on a
      // missing file.
      exec(*holder, "INSERT INTO notes VALUES ('a', 'A', 'note text', 1)");
      for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::chmod((dir.path() / (std::string(kIndexFileName) + suffix)).c_str(), 0644), 0) << suffix;
      }
    }
    auto db = open_semantic_db(path);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    // Checked while db is open, because closing the last connection may remove the two side files,
    // and mode_of would then give "missing".
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode_of(dir.path() / (std::string(kIndexFileName) + suffix)), "600") << suffix;
    }
  }
}

TEST(OpenSemanticDbReadonly, ReadsButRefusesEveryChange) {
  TempDir dir;
  const fs::path path = dir / "semantic-index.sqlite3";
  auto writer = open_semantic_db(path);
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  exec(*writer, "INSERT INTO notes VALUES ('a', 'A', 'x', 1)");

  auto reader = open_semantic_db_readonly(path);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  // The writer is still open, so the reader sees a committed row beside a live writer.
  EXPECT_EQ(one_value(*reader, "SELECT id FROM notes"), "a");
  EXPECT_EQ(one_value(*reader, "PRAGMA busy_timeout"), "1500");
  EXPECT_EQ(reader->execute("INSERT INTO notes VALUES ('b', 'B', 'y', 2)").error().message,
            "attempt to write a readonly database");
}

TEST(OpenSemanticDbReadonly, MissingFileFailsAndIsNotCreated) {
  TempDir dir;
  auto reader = open_semantic_db_readonly(dir / "semantic-index.sqlite3");
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message, "unable to open database file");
  // An empty folder shows that no side file was left either.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace cairn::semantic
