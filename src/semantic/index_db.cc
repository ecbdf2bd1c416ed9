#include "semantic/index_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"
#include "semantic/keyword_snippet.h"
#include "semantic/messages.h"

namespace cairn::semantic {
namespace {

namespace fs = std::filesystem;

// Set on every read-write connection before anything else touches the file. The busy time-out comes
// first: switching a new file to the write-ahead log can meet a reader's lock, and without it that
// fails at once. Deleted note text is overwritten in the file rather than left in free pages, and the
// log is cut back to nothing after each checkpoint, so old text does not linger there either.
constexpr const char* kConnectionPragmas =
    "PRAGMA busy_timeout = 2500;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA secure_delete = ON;"
    "PRAGMA journal_size_limit = 0;";

// `notes` must stay an ordinary rowid table: `notes_fts` reads its text by that rowid and is kept in
// step by the indexing code, not by triggers.
constexpr const char* kSchemaScript =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS notes ("
    "  id TEXT PRIMARY KEY,"
    "  title TEXT NOT NULL,"
    "  content TEXT NOT NULL,"
    "  updated_at INTEGER NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS note_embeddings ("
    "  note_id TEXT PRIMARY KEY,"
    "  content_hash TEXT NOT NULL,"
    "  vector BLOB NOT NULL,"
    "  updated_at INTEGER NOT NULL,"
    "  FOREIGN KEY(note_id) REFERENCES notes(id) ON DELETE CASCADE"
    ");"
    "CREATE TABLE IF NOT EXISTS deleted_note_tombstones ("
    "  note_id TEXT PRIMARY KEY,"
    "  deleted_at INTEGER NOT NULL"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_embeddings_hash ON note_embeddings(content_hash);"
    "CREATE TABLE IF NOT EXISTS clusters ("
    "  id TEXT PRIMARY KEY,"
    "  title TEXT NOT NULL,"
    "  centroid BLOB NOT NULL,"
    "  note_count INTEGER NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  updated_at INTEGER NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS note_clusters ("
    "  note_id TEXT NOT NULL,"
    "  cluster_id TEXT NOT NULL,"
    "  distance REAL NOT NULL,"
    "  PRIMARY KEY (note_id, cluster_id),"
    "  FOREIGN KEY(note_id) REFERENCES notes(id) ON DELETE CASCADE,"
    "  FOREIGN KEY(cluster_id) REFERENCES clusters(id) ON DELETE CASCADE"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_note_clusters_cluster ON note_clusters(cluster_id);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5("
    "  title, content, content='notes', content_rowid='rowid'"
    ");"
    // The knowledge graph shows the most recently updated notes; in this order it reads just those,
    // instead of every note with its text. An index is invisible to builds that do not know it.
    "CREATE INDEX IF NOT EXISTS idx_notes_updated_at ON notes(updated_at DESC, id);";

constexpr const char* kMetaTable =
    "CREATE TABLE IF NOT EXISTS semantic_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

// Vectors from another model (or another chunking) are meaningless next to new ones, so they and
// the clusters built on them go; notes, their full-text index and tombstones stay.
constexpr const char* kDerivedDataReset =
    "DELETE FROM note_clusters; DELETE FROM clusters; DELETE FROM note_embeddings;";

constexpr const char* kCompaction = "VACUUM; PRAGMA wal_checkpoint(TRUNCATE);";

constexpr std::string_view kCorruptionPhrases[] = {
    "database disk image is malformed",
    "malformed database schema",
    "database corruption",
    "file is encrypted or is not a database",
    // What this SQLite says for a file that is not a database at all; such a file is rebuilt too.
    "file is not a database",
};

// SQLite's texts for SQLITE_BUSY, SQLITE_LOCKED, SQLITE_FULL, SQLITE_IOERR, SQLITE_READONLY and
// SQLITE_CANTOPEN.
constexpr std::string_view kPassingWritePhrases[] = {
    "database is locked", "database table is locked", "database schema is locked", "database or disk is full",
    "disk i/o error",     "readonly database",        "unable to open database",
};

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  const std::string lower = ascii_lowered(text);
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

bool stored_model_is_current(sqlite::Connection& db) {
  auto query = db.prepare("SELECT value FROM semantic_meta WHERE key = 'embedding_model'");
  if (!query.has_value()) return false;
  auto row = query->step();
  return row.has_value() && *row && query->column_text(0) == kEmbeddingModelId;
}

Result<void> check_embedding_model(sqlite::Connection& db) {
  if (stored_model_is_current(db)) return {};
  if (auto reset = db.execute(kDerivedDataReset); !reset.has_value()) return reset.error();
  auto upsert = db.prepare(
      "INSERT INTO semantic_meta (key, value) VALUES ('embedding_model', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!upsert.has_value()) return upsert.error();
  if (auto bound = upsert->bind(1, kEmbeddingModelId); !bound.has_value()) return bound.error();
  if (auto stored = upsert->run(); !stored.has_value()) return stored.error();
  log_line(kSemanticLog, "embedding model is now " + std::string(kEmbeddingModelId) +
                             "; the vectors are rebuilt as notes are indexed");
  return {};
}

}  // namespace

Result<void> check_semantic_db(sqlite::Connection& db) {
  auto query = db.prepare("PRAGMA quick_check");
  if (!query.has_value()) return query.error();
  auto row = query->step();
  if (!row.has_value()) return row.error();
  const std::string verdict = *row ? query->column_text(0) : std::string();
  if (verdict == "ok") return {};
  return Error{"database corruption: SQLite integrity check failed: " + verdict};
}

namespace {

// Runs once per data folder: the marker records that it was done. Nothing here fails the open;
// without the marker the next open simply tries again.
void compact_once(sqlite::Connection& db, const fs::path& db_path) {
  const fs::path marker = fs::path(db_path).replace_extension("sqlite3.scrubbed");
  std::error_code marker_missing;
  (void)fs::status(marker, marker_missing);
  if (!marker_missing) return;
  if (!db.execute(kCompaction).has_value()) return;
  std::ofstream(marker, std::ios::binary | std::ios::trunc);
}

std::string quarantine_name(const fs::path& db_path) {
  std::string name = db_path.filename().string();
  return is_valid_utf8(name) ? name : std::string(kIndexFileName);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

// The index holds the text of every note: the file and its companions are the user's alone, also when
// an earlier version left them readable to others. A companion that is not there is no failure.
Result<void> keep_index_files_private(const fs::path& db_path) {
  for (const fs::path& file : {db_path, with_suffix(db_path, "-wal"), with_suffix(db_path, "-shm")}) {
    if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
      return Error{"could not make " + file.string() + " private: " + os_error_text(errno)};
    }
  }
  return {};
}

}  // namespace

Result<sqlite::Connection> open_semantic_db(const fs::path& path) {
  if (auto kept = keep_index_files_private(path); !kept.has_value()) return kept.error();
  auto db = sqlite::Connection::open(
      path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db.has_value()) return db.error();
  for (const char* batch : {kConnectionPragmas, kSchemaScript, kMetaTable}) {
    if (auto done = db->execute(batch); !done.has_value()) return done.error();
  }
  // The worker's keyword search asks for it.
  if (auto registered = register_keyword_snippet(*db); !registered.has_value()) return registered.error();
  if (auto checked = check_embedding_model(*db); !checked.has_value()) return checked.error();
  if (auto checked = check_semantic_db(*db); !checked.has_value()) return checked.error();
  compact_once(*db, path);
  // A file this open created, and the log and shared memory that came with it.
  if (auto kept = keep_index_files_private(path); !kept.has_value()) return kept.error();
  return db;
}

Result<sqlite::Connection> open_semantic_db_readonly(const fs::path& path) {
  auto db = sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db.has_value()) return db.error();
  db->set_busy_timeout(1500);
  if (auto done = db->execute("PRAGMA query_only = ON;"); !done.has_value()) return done.error();
  return db;
}

bool is_corruption_error(std::string_view text) { return contains_any(text, kCorruptionPhrases); }

bool is_passing_write_error(std::string_view text) { return contains_any(text, kPassingWritePhrases); }

Result<void> quarantine_semantic_db(const fs::path& path, const Clock& clock, std::optional<FileIdentity> damaged) {
  std::error_code unreadable;
  (void)fs::status(path, unreadable);
  if (unreadable) return {};
  if (damaged.has_value() && identity_of_path(path) != damaged) {
    log_line(kSemanticLog, "the damaged database was moved aside already; " + path.string() + " is another file now");
    return {};
  }

  const int64_t now_ms = clock.now_unix_ms();
  if (now_ms < 0) return Error{std::string(kClockBeforeEpochText)};

  const fs::path new_path = path.parent_path() / (quarantine_name(path) + ".corrupt-" + std::to_string(now_ms));
  std::error_code failed;
  fs::rename(path, new_path, failed);
  if (failed) return Error{std::string(kQuarantineFailedText) + failed.message()};

  for (const std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path companion = with_suffix(path, suffix);
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(companion, missing))) continue;
    std::error_code not_moved;
    fs::rename(companion, with_suffix(new_path, suffix), not_moved);
    // A companion left beside the fresh database under the old name would be read as its own
    // write-ahead log and replay stale pages into it.
    if (not_moved) fs::remove(companion, not_moved);
  }

  log_line(kSemanticLog, "quarantined corrupt database at " + new_path.string());
  return {};
}

}  // namespace cairn::semantic
