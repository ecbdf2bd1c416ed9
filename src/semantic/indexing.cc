#include "semantic/indexing.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "semantic/embed_text.h"
#include "semantic/messages.h"
#include "semantic/note_id.h"
#include "semantic/sha256.h"
#include "semantic/vector.h"

namespace cairn::semantic {
namespace {

constexpr std::size_t kChunkBatchSize = 8;

constexpr std::string_view kReadTombstoneSql = "SELECT deleted_at FROM deleted_note_tombstones WHERE note_id = ?1";
constexpr std::string_view kLiftTombstoneSql = "DELETE FROM deleted_note_tombstones WHERE note_id = ?1";
constexpr std::string_view kWriteTombstoneSql =
    "INSERT INTO deleted_note_tombstones (note_id, deleted_at) VALUES (?1, ?2) "
    "ON CONFLICT(note_id) DO UPDATE SET deleted_at=excluded.deleted_at";
constexpr std::string_view kReadHashSql = "SELECT content_hash FROM note_embeddings WHERE note_id = ?1";
constexpr std::string_view kReadOldRowSql = "SELECT rowid, title, content FROM notes WHERE id = ?1";
constexpr std::string_view kDeleteFtsSql =
    "INSERT INTO notes_fts(notes_fts, rowid, title, content) VALUES ('delete', ?1, ?2, ?3)";
// RETURNING gives the rowid of the row written, inserted or updated, without a second look-up.
constexpr std::string_view kWriteNoteSql =
    "INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, content = excluded.content, "
    "updated_at = excluded.updated_at RETURNING rowid";
constexpr std::string_view kInsertFtsSql = "INSERT INTO notes_fts(rowid, title, content) VALUES (?1, ?2, ?3)";
constexpr std::string_view kWriteVectorSql =
    "INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(note_id) DO UPDATE SET content_hash = excluded.content_hash, vector = excluded.vector, "
    "updated_at = excluded.updated_at RETURNING rowid";
constexpr std::string_view kDeleteVectorSql = "DELETE FROM note_embeddings WHERE note_id = ?1 RETURNING rowid";
constexpr std::string_view kDeleteNoteSql = "DELETE FROM notes WHERE id = ?1";

// A stored copy's time is never below 0.
std::int64_t stored_time(std::int64_t updated_at) { return std::max<std::int64_t>(updated_at, 0); }

// Binds ?1, ?2, ... and steps the statement to its end.
template <class... Values>
Result<void> run(IndexSession& index, std::string_view sql, const Values&... values) {
  auto statement = index.statement(sql);
  if (!statement.has_value()) return statement.error();
  if (auto bound = (*statement)->bind_all(values...); !bound.has_value()) return bound.error();
  return (*statement)->run();
}

// Binds ?1, ?2, ... and steps the statement to its end; the first column of the row it gives, none when
// it gives none. Stepping to the end is what commits a write outside a transaction.
template <class... Values>
Result<std::optional<std::int64_t>> run_returning(IndexSession& index, std::string_view sql,
                                                  const Values&... values) {
  auto statement = index.statement(sql);
  if (!statement.has_value()) return statement.error();
  if (auto bound = (*statement)->bind_all(values...); !bound.has_value()) return bound.error();
  std::optional<std::int64_t> returned;
  while (true) {
    auto row = (*statement)->step();
    if (!row.has_value()) return row.error();
    if (!*row) return returned;
    returned = (*statement)->column_int64(0);
  }
}

enum class Tombstone { kNone, kBlocks, kLifted };

// A tombstone at least as new as the copy blocks it; a newer copy lifts it. A failing read counts as
// no tombstone.
Tombstone tombstone_for(IndexSession& index, std::string_view id, std::int64_t updated_at) {
  auto read = index.statement(kReadTombstoneSql);
  if (!read.has_value() || !(*read)->bind(1, id).has_value()) return Tombstone::kNone;
  auto row = (*read)->step();
  if (!row.has_value() || !*row) return Tombstone::kNone;
  return updated_at <= (*read)->column_int64(0) ? Tombstone::kBlocks : Tombstone::kLifted;
}

bool has_stored_hash(IndexSession& index, std::string_view id, std::string_view hash) {
  auto read = index.statement(kReadHashSql);
  if (!read.has_value() || !(*read)->bind(1, id).has_value()) return false;
  auto row = (*read)->step();
  return row.has_value() && *row && (*read)->column_text(0) == hash;
}

// Issues the full-text 'delete' with the row's exact stored values; the external-content index
// silently goes wrong with any other values.
Result<void> remove_fts_entry(IndexSession& index, std::string_view id) {
  std::int64_t rowid = 0;
  std::string title;
  std::string content;
  {
    auto old_row = index.statement(kReadOldRowSql);
    if (!old_row.has_value()) return old_row.error();
    if (auto bound = (*old_row)->bind(1, id); !bound.has_value()) return bound.error();
    auto row = (*old_row)->step();
    if (!row.has_value()) return row.error();
    if (!*row) return {};
    rowid = (*old_row)->column_int64(0);
    title = (*old_row)->column_text(1);
    content = (*old_row)->column_text(2);
  }
  return run(index, kDeleteFtsSql, rowid, std::string_view(title), std::string_view(content));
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

// None when the text gives no chunk or no model is to be had: the stored vector then stays.
Result<std::optional<Vector>> vector_for_text(const ModelProvider& model, std::string_view title,
                                              std::string_view content) {
  const auto chunks = chunk_embedding_text(prepare_embedding_text(title, content));
  if (chunks.empty()) return std::optional<Vector>();
  EmbeddingModel* loaded = model();
  if (loaded == nullptr) return std::optional<Vector>();
  return note_vector(*loaded, chunks);
}

struct NoteWrite {
  std::string_view id;
  std::string_view title;
  std::string_view content;
  std::int64_t stored_at = 0;
  std::string_view hash;
  Tombstone tombstone = Tombstone::kNone;
  const Vector* vector = nullptr;  // none: the stored vector stays
};

// The note's writes, inside its transaction. Gives the rowid of the vector row when a vector was
// written.
Result<std::optional<std::int64_t>> write_note(IndexSession& index, const NoteWrite& note) {
  if (note.tombstone == Tombstone::kLifted) {
    if (auto lifted = run(index, kLiftTombstoneSql, note.id); !lifted.has_value()) return lifted.error();
  }
  if (auto removed = remove_fts_entry(index, note.id); !removed.has_value()) return removed.error();
  auto note_rowid = run_returning(index, kWriteNoteSql, note.id, note.title, note.content, note.stored_at);
  if (!note_rowid.has_value()) return note_rowid.error();
  if (!note_rowid->has_value()) return Error{"note row missing after write"};
  if (auto inserted = run(index, kInsertFtsSql, **note_rowid, note.title, note.content); !inserted.has_value()) {
    return inserted.error();
  }
  std::optional<std::int64_t> vector_rowid;
  if (note.vector != nullptr) {
    auto statement = index.statement(kWriteVectorSql);
    if (!statement.has_value()) return statement.error();
    const auto blob = vector_to_blob(*note.vector);
    if (auto bound = (*statement)->bind_all(note.id, note.hash); !bound.has_value()) return bound.error();
    if (auto bound = (*statement)->bind(3, blob); !bound.has_value()) return bound.error();
    if (auto bound = (*statement)->bind(4, note.stored_at); !bound.has_value()) return bound.error();
    auto row = (*statement)->step();
    if (!row.has_value()) return row.error();
    if (!*row) return Error{"vector row missing after write"};
    vector_rowid = (*statement)->column_int64(0);
  }
  return vector_rowid;
}

}  // namespace

std::string content_hash(std::string_view title, std::string_view content) {
  std::string bytes;
  bytes.reserve(title.size() + 1 + content.size());
  bytes.append(title).push_back('\0');
  bytes.append(content);
  return sha256_hex(bytes);
}

Result<void> index_note(IndexSession& index, const ModelProvider& model, std::string_view id,
                        std::string_view title, std::string_view content, std::int64_t updated_at) {
  if (auto valid = check_note_id(id); !valid.has_value()) return valid.error();
  auto batch = IndexBatch::begin(index);
  if (!batch.has_value()) return batch.error();
  (void)batch->add(model, id, title, content, updated_at);
  if (auto committed = batch->commit(); !committed.has_value()) return committed.error();
  return batch->outcome(0);
}

struct IndexBatch::PendingNote {
  std::string_view id;
  std::string_view title;
  std::string_view content;
  std::int64_t stored_at = 0;
  Tombstone tombstone = Tombstone::kNone;
  std::string hash;
  std::optional<Error> refused;  // a bad id: nothing to write
  Result<std::optional<Vector>> vector = std::optional<Vector>();
  std::exception_ptr model_fault;
  std::optional<std::int64_t> vector_rowid;  // set once its vector is written

  bool writes() const { return !refused.has_value() && tombstone != Tombstone::kBlocks; }
  // none: the stored vector stays
  const Vector* new_vector() const { return vector.has_value() && vector->has_value() ? &**vector : nullptr; }
};

IndexBatch::IndexBatch(IndexSession& index, sqlite::Transaction transaction)
    : index_(&index), transaction_(std::move(transaction)) {}
IndexBatch::IndexBatch(IndexBatch&&) noexcept = default;
IndexBatch::~IndexBatch() = default;

Result<IndexBatch> IndexBatch::begin(IndexSession& index) {
  // Deferred: the reads and the model come first, and the write lock is taken only at the first write.
  auto transaction = sqlite::Transaction::begin(index.connection());
  if (!transaction.has_value()) return transaction.error();
  return IndexBatch(index, std::move(transaction).value());
}

IndexBatch::Added IndexBatch::add(const ModelProvider& model, std::string_view id, std::string_view title,
                                  std::string_view content, std::int64_t updated_at) {
  PendingNote& note = notes_.emplace_back();
  note.id = id;
  note.title = title;
  note.content = content;
  note.stored_at = stored_time(updated_at);
  if (auto valid = check_note_id(id); !valid.has_value()) {
    note.refused = valid.error();
    return Added::kWillFail;
  }
  note.tombstone = tombstone_for(*index_, id, updated_at);
  if (note.tombstone == Tombstone::kBlocks) return Added::kWillSucceed;
  note.hash = content_hash(title, content);

  // An unchanged text keeps its vector valid: the model is neither loaded nor asked.
  if (!has_stored_hash(*index_, id, note.hash)) {
    try {
      note.vector = vector_for_text(model, title, content);
    } catch (...) {
      // Held until the copy is stored: a model that breaks costs the note its new vector, not its copy.
      note.model_fault = std::current_exception();
    }
  }
  return note.model_fault || !note.vector.has_value() ? Added::kWillFail : Added::kWillSucceed;
}

Result<void> IndexBatch::commit() {
  for (PendingNote& note : notes_) {
    if (!note.writes()) continue;
    auto written = write_note(*index_, NoteWrite{note.id, note.title, note.content, note.stored_at, note.hash,
                                                 note.tombstone, note.new_vector()});
    if (!written.has_value()) {
      transaction_.reset();  // rolls back every note of the batch
      return written.error();
    }
    note.vector_rowid = *written;
  }
  if (auto committed = transaction_->commit(); !committed.has_value()) {
    transaction_.reset();
    return committed.error();
  }
  transaction_.reset();
  for (const PendingNote& note : notes_) {
    if (note.vector_rowid.has_value()) index_->vector_committed(*note.vector_rowid, *note.new_vector());
  }
  return {};
}

Result<void> IndexBatch::outcome(std::size_t position) const {
  const PendingNote& note = notes_.at(position);
  if (note.refused.has_value()) return *note.refused;
  if (note.model_fault) std::rethrow_exception(note.model_fault);
  if (!note.vector.has_value()) return note.vector.error();
  return {};
}

Result<void> remove_note_from_index(IndexSession& index, std::string_view id, const Clock& clock) {
  const std::int64_t now_ms = clock.now_unix_ms();
  if (now_ms < 0) return Error{std::string(kClockBeforeEpochText)};
  if (auto written = run(index, kWriteTombstoneSql, id, now_ms); !written.has_value()) return written.error();
  auto removed_vector = run_returning(index, kDeleteVectorSql, id);
  if (!removed_vector.has_value()) return removed_vector.error();
  if (removed_vector->has_value()) index.vector_removal_committed(**removed_vector);
  if (auto removed = remove_fts_entry(index, id); !removed.has_value()) return removed.error();
  if (auto removed = run(index, kDeleteNoteSql, id); !removed.has_value()) return removed.error();
  (void)index.connection().execute("PRAGMA wal_checkpoint(TRUNCATE);");
  return {};
}

}  // namespace cairn::semantic
