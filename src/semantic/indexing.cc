#include "semantic/indexing.h"

#include <algorithm>

#include "semantic/embed_text.h"
#include "semantic/messages.h"
#include "semantic/note_id.h"
#include "semantic/sha256.h"
#include "semantic/vector.h"

namespace cairn::semantic {
namespace {

constexpr std::size_t kChunkBatchSize = 8;

// A stored copy's time is never below 0.
std::int64_t stored_time(std::int64_t updated_at) { return std::max<std::int64_t>(updated_at, 0); }

// True when a tombstone at least as new as the copy blocks it. A newer copy lifts the tombstone.
Result<bool> blocked_by_tombstone(sqlite::Connection& connection, std::string_view id, std::int64_t updated_at) {
  auto read = connection.prepare("SELECT deleted_at FROM deleted_note_tombstones WHERE note_id = ?1");
  if (!read.has_value() || !read->bind(1, id).has_value()) return false;
  auto row = read->step();
  if (!row.has_value() || !*row) return false;
  if (updated_at <= read->column_int64(0)) return true;
  if (auto lifted = connection.run("DELETE FROM deleted_note_tombstones WHERE note_id = ?1", id); !lifted.has_value()) {
    return lifted.error();
  }
  return false;
}

bool has_stored_hash(sqlite::Connection& connection, std::string_view id, std::string_view hash) {
  auto read = connection.prepare("SELECT content_hash FROM note_embeddings WHERE note_id = ?1");
  if (!read.has_value() || !read->bind(1, id).has_value()) return false;
  auto row = read->step();
  return row.has_value() && *row && read->column_text(0) == hash;
}

// Issues the full-text 'delete' with the row's exact stored values; the external-content index
// silently goes wrong with any other values.
Result<void> remove_fts_entry(sqlite::Connection& connection, std::string_view id) {
  auto old_row = connection.prepare("SELECT rowid, title, content FROM notes WHERE id = ?1");
  if (!old_row.has_value()) return old_row.error();
  if (auto bound = old_row->bind(1, id); !bound.has_value()) return bound.error();
  auto row = old_row->step();
  if (!row.has_value()) return row.error();
  if (!*row) return {};
  return connection.run("INSERT INTO notes_fts(notes_fts, rowid, title, content) VALUES ('delete', ?1, ?2, ?3)",
                        old_row->column_int64(0), old_row->column_text(1), old_row->column_text(2));
}

Result<void> store_note_copy(sqlite::Connection& connection, std::string_view id, std::string_view title,
                             std::string_view content, std::int64_t updated_at) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction.has_value()) return transaction.error();
  if (auto removed = remove_fts_entry(connection, id); !removed.has_value()) return removed.error();
  if (auto written = connection.run("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, ?4) "
                                    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, content = excluded.content, "
                                    "updated_at = excluded.updated_at",
                                    id, title, content, stored_time(updated_at));
      !written.has_value()) {
    return written.error();
  }
  auto rowid = connection.prepare("SELECT rowid FROM notes WHERE id = ?1");
  if (!rowid.has_value()) return rowid.error();
  if (auto bound = rowid->bind(1, id); !bound.has_value()) return bound.error();
  auto row = rowid->step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error{"note row missing after write"};
  const std::int64_t note_rowid = rowid->column_int64(0);
  // Done reading before the commit: a statement still on its row would keep the log from checkpointing.
  rowid->reset();
  if (auto inserted = connection.run("INSERT INTO notes_fts(rowid, title, content) VALUES (?1, ?2, ?3)",
                                     note_rowid, title, content);
      !inserted.has_value()) {
    return inserted.error();
  }
  return transaction->commit();
}

// The note's vector from its chunks: one embedding call, each vector checked and normalised, then
// combined. None when the text gives no usable vector.
Result<std::optional<Vector>> note_vector(EmbeddingModel& model, const std::vector<std::string>& chunks) {
  auto embedded = model.embed(chunks, kChunkBatchSize);
  if (!embedded.has_value()) return embedded.error();
  std::vector<Vector> normalised;
  for (const Vector& vector : *embedded) {
    if (vector.size() != kEmbeddingDimension) {
      return Error{std::string(kUnexpectedDimensionText) + std::to_string(vector.size())};
    }
    auto unit = normalize_vector(vector);
    if (!unit.has_value()) return unit.error();
    normalised.push_back(std::move(unit).value());
  }
  return combine_chunk_vectors(normalised);
}

}  // namespace

std::string content_hash(std::string_view title, std::string_view content) {
  std::string bytes;
  bytes.reserve(title.size() + 1 + content.size());
  bytes.append(title).push_back('\0');
  bytes.append(content);
  return sha256_hex(bytes);
}

Result<void> index_note(sqlite::Connection& connection, const ModelProvider& model, std::string_view id,
                        std::string_view title, std::string_view content, std::int64_t updated_at) {
  if (auto valid = check_note_id(id); !valid.has_value()) return valid.error();
  auto blocked = blocked_by_tombstone(connection, id, updated_at);
  if (!blocked.has_value()) return blocked.error();
  if (*blocked) return {};
  const std::string hash = content_hash(title, content);
  const bool unchanged = has_stored_hash(connection, id, hash);
  if (auto stored = store_note_copy(connection, id, title, content, updated_at); !stored.has_value()) {
    return stored.error();
  }
  if (unchanged) return {};
  const auto chunks = chunk_embedding_text(prepare_embedding_text(title, content));
  if (chunks.empty()) return {};
  EmbeddingModel* loaded = model();
  if (loaded == nullptr) return {};
  auto vector = note_vector(*loaded, chunks);
  if (!vector.has_value()) return vector.error();
  if (!vector->has_value()) return {};
  auto store = connection.prepare(
      "INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(note_id) DO UPDATE SET content_hash = excluded.content_hash, vector = excluded.vector, "
      "updated_at = excluded.updated_at");
  if (!store.has_value()) return store.error();
  const auto blob = vector_to_blob(**vector);
  if (auto bound = store->bind_all(id, std::string_view(hash)); !bound.has_value()) return bound.error();
  if (auto bound = store->bind(3, blob); !bound.has_value()) return bound.error();
  if (auto bound = store->bind(4, stored_time(updated_at)); !bound.has_value()) return bound.error();
  return store->run();
}

Result<void> remove_note_from_index(sqlite::Connection& connection, std::string_view id, const Clock& clock) {
  const std::int64_t now_ms = clock.now_unix_ms();
  if (now_ms < 0) return Error{std::string(kClockBeforeEpochText)};
  if (auto written = connection.run("INSERT INTO deleted_note_tombstones (note_id, deleted_at) VALUES (?1, ?2) "
                                    "ON CONFLICT(note_id) DO UPDATE SET deleted_at=excluded.deleted_at",
                                    id, now_ms);
      !written.has_value()) {
    return written.error();
  }
  if (auto removed = connection.run("DELETE FROM note_embeddings WHERE note_id = ?1", id); !removed.has_value()) {
    return removed.error();
  }
  if (auto removed = remove_fts_entry(connection, id); !removed.has_value()) return removed.error();
  if (auto removed = connection.run("DELETE FROM notes WHERE id = ?1", id); !removed.has_value()) {
    return removed.error();
  }
  (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE);");
  return {};
}

}  // namespace cairn::semantic
