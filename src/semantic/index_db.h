#pragma once

// The index database file "semantic-index.sqlite3": its schema, the read-write open of the semantic
// worker with its checks, the query-only open of other threads, the test for a corrupt database and
// the quarantine that moves a corrupt file aside.

#include <filesystem>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace cairn::semantic {

// The model id of the stored vectors; it also names the version of the text cleaning and chunking.
inline constexpr std::string_view kEmbeddingModelId = "paraphrase-multilingual-minilm-l12-v2-q/clean-chunks-v1";

// Read-write: pragmas, schema, model-id check, quick integrity check, one-time compaction.
Result<sqlite::Connection> open_semantic_db(const std::filesystem::path& path);

// Query-only, on an existing file, with a busy time-out of 1.5 s.
Result<sqlite::Connection> open_semantic_db_readonly(const std::filesystem::path& path);

bool is_corruption_error(std::string_view text);

// Moves the file and its "-wal"/"-shm" companions to "<name>.corrupt-<unix ms>"; no file is no failure.
Result<void> quarantine_semantic_db(const std::filesystem::path& path, const Clock& clock);

}  // namespace cairn::semantic
