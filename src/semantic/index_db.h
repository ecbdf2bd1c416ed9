#pragma once

// The index database file "semantic-index.sqlite3": its schema, the read-write open of the semantic
// worker with its checks, the query-only open of other threads, the test for a corrupt database and
// the quarantine that moves a corrupt file aside.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/file_identity.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace cairn::semantic {

// The index file's name in the application data folder; also the name a quarantined copy takes when
// the file's own name is not UTF-8.
inline constexpr std::string_view kIndexFileName = "semantic-index.sqlite3";

// The model id of the stored vectors; it also names the version of the text cleaning and chunking.
inline constexpr std::string_view kEmbeddingModelId = "paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1";

// Read-write, for the semantic worker only: pragmas, schema, model-id check (a different or missing id
// empties the vectors and clusters and logs it), quick integrity check, and the one-time compaction
// recorded by the empty marker "<name without .sqlite3>.sqlite3.scrubbed"; the connection has the
// keyword search's snippet function (keyword_snippet.h). Fails with SQLite's text or
// with "database corruption: SQLite integrity check failed: <verdict>"; nothing stays open on failure.
Result<sqlite::Connection> open_semantic_db(const std::filesystem::path& path);

// The quick integrity check of every read-write open: fails with
// "database corruption: SQLite integrity check failed: <verdict>" or with SQLite's text.
Result<void> check_semantic_db(sqlite::Connection& db);

// Query-only, on an existing file (a missing file fails and is not created), with a busy time-out of
// 1.5 s. For a single call on the caller's thread.
Result<sqlite::Connection> open_semantic_db_readonly(const std::filesystem::path& path);

// True when a failure text says the database file is damaged or is no database at all (ASCII letters
// compared without case); such a file is quarantined and rebuilt.
bool is_corruption_error(std::string_view text);

// True when a write failed for a reason that can pass: another program holds the lock, the disk is
// full, the disk or its file failed to read or write, the file is read-only or could not be opened.
// Such a write is tried again later rather than given up.
bool is_passing_write_error(std::string_view text);

// Moves the file and its "-wal"/"-shm" companions to "<name>.corrupt-<unix ms>" in the same folder;
// no file is no failure. A companion that cannot be moved is deleted, so that it is never taken for
// the log of the fresh database. Fails when the file itself cannot be moved or the clock is before 1970.
// With `damaged` given, only that file is moved: when the path names another file by now (another
// copy of the program moved the damaged one aside and made a fresh one), nothing is moved.
Result<void> quarantine_semantic_db(const std::filesystem::path& path, const Clock& clock,
                                    std::optional<FileIdentity> damaged = std::nullopt);

}  // namespace cairn::semantic
