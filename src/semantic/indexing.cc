#include "semantic/indexing.h"

#include <algorithm>
#include <cstdint>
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
Result<std::optional<std::int64_t>> run_returning(IndexSession& index, std::string_view sql, const Values&... values) {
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

// The deletion time of the note's tombstone, none when it has none.
Result<std::optional<std::int64_t>> read_tombstone(IndexSession& index, std::string_view id) {
  return run_returning(index, kReadTombstoneSql, id);
}

Result<bool> has_stored_hash(IndexSession& index, std::string_view id, std::string_view hash) {
  auto read = index.statement(kReadHashSql);
  if (!read.has_value()) return read.error();
  if (auto bound = (*read)->bind(1, id); !bound.has_value()) return bound.error();
  auto row = (*read)->step();
  if (!row.has_value()) return row.error();
  return *row && (*read)->column_text(0) == hash;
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

// What a note's change asks of the file, as the file stands: whether its copy is written, and whether
// that copy needs a new vector (its text differs from the one the stored vector was made from).
struct CopyNeeds {
  bool written = false;
  bool lifts_tombstone = false;
  bool needs_vector = false;
};

Result<CopyNeeds> copy_needs(IndexSession& index, const NoteChange& change, std::string_view hash) {
  if (!change.copy.has_value()) return CopyNeeds{};
  std::optional<std::int64_t> tombstone = change.deleted_at;
  if (!tombstone.has_value()) {
    auto read = read_tombstone(index, change.id);
    if (!read.has_value()) return read.error();
    tombstone = *read;
  }
  // A tombstone at least as new as every copy blocks them; a newer copy lifts it.
  if (tombstone.has_value() && change.newest_copy_at <= *tombstone) return CopyNeeds{};
  // A deletion in the same change has just taken the stored vector with it.
  if (change.deleted_at.has_value()) return CopyNeeds{true, true, true};
  auto same_text = has_stored_hash(index, change.id, hash);
  if (!same_text.has_value()) return same_text.error();
  return CopyNeeds{true, tombstone.has_value(), !*same_text};
}

// One note's change on its way into the file.
struct PendingChange {
  const NoteChange* change = nullptr;
  std::optional<Error> refused;  // a bad id: nothing to write
  std::string hash;
  bool embedded = false;  // the text has been through the model (or gave it nothing to do)
  Result<std::optional<Vector>> vector = std::optional<Vector>();
  std::exception_ptr model_fault;
  std::optional<std::int64_t> removed_vector_rowid;  // set once its deletion is written
  std::optional<std::int64_t> vector_rowid;          // set once its vector is written

  // none: the stored vector stays
  const Vector* new_vector() const { return vector.has_value() && vector->has_value() ? &**vector : nullptr; }

  void embed(const ModelProvider& model) {
    embedded = true;
    try {
      vector = vector_for_text(model, change->copy->title, change->copy->content);
    } catch (...) {
      // Held until the copy is stored: a model that breaks costs the note its new vector, not its copy.
      model_fault = std::current_exception();
    }
  }
};

// Before any lock: a note whose text the file does not hold yet gets its vector. A check that cannot
// read the file embeds the text anyway; the transaction's own check decides.
void prepare_change(IndexSession& index, const ModelProvider& model, PendingChange& pending) {
  const NoteChange& change = *pending.change;
  if (auto valid = check_note_id(change.id); !valid.has_value()) {
    pending.refused = valid.error();
    return;
  }
  if (!change.copy.has_value()) return;
  pending.hash = content_hash(change.copy->title, change.copy->content);
  const auto needs = copy_needs(index, change, pending.hash);
  if (!needs.has_value() || needs->needs_vector) pending.embed(model);
}

Result<void> write_deletion(IndexSession& index, PendingChange& pending) {
  const NoteChange& change = *pending.change;
  if (auto written = run(index, kWriteTombstoneSql, std::string_view(change.id), *change.deleted_at);
      !written.has_value()) {
    return written.error();
  }
  auto removed_vector = run_returning(index, kDeleteVectorSql, std::string_view(change.id));
  if (!removed_vector.has_value()) return removed_vector.error();
  pending.removed_vector_rowid = *removed_vector;
  if (auto removed = remove_fts_entry(index, change.id); !removed.has_value()) return removed.error();
  // Its cluster memberships go with it by the foreign key.
  return run(index, kDeleteNoteSql, std::string_view(change.id));
}

Result<std::int64_t> write_vector(IndexSession& index, std::string_view id, std::string_view hash,
                                  std::int64_t stored_at, const Vector& vector) {
  auto statement = index.statement(kWriteVectorSql);
  if (!statement.has_value()) return statement.error();
  const auto blob = vector_to_blob(vector);
  if (auto bound = (*statement)->bind_all(id, hash); !bound.has_value()) return bound.error();
  if (auto bound = (*statement)->bind(3, blob); !bound.has_value()) return bound.error();
  if (auto bound = (*statement)->bind(4, stored_at); !bound.has_value()) return bound.error();
  auto row = (*statement)->step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error{"vector row missing after write"};
  return (*statement)->column_int64(0);
}

enum class Written { kDone, kNeedsVector };

// The copy with its full-text entry and, when it needs one and has one, its new vector.
Result<Written> write_copy(IndexSession& index, PendingChange& pending, bool may_keep_old_vector) {
  const NoteChange& change = *pending.change;
  const auto needs = copy_needs(index, change, pending.hash);
  if (!needs.has_value()) return needs.error();
  if (!needs->written) return Written::kDone;
  // Another program stored other text for the note since it was checked: its vector is made now.
  if (needs->needs_vector && !pending.embedded && !may_keep_old_vector) return Written::kNeedsVector;

  const std::string_view id = change.id;
  const NoteCopy& copy = *change.copy;
  const std::int64_t stored_at = stored_time(copy.updated_at);
  if (needs->lifts_tombstone) {
    if (auto lifted = run(index, kLiftTombstoneSql, id); !lifted.has_value()) return lifted.error();
  }
  if (auto removed = remove_fts_entry(index, id); !removed.has_value()) return removed.error();
  auto note_rowid =
      run_returning(index, kWriteNoteSql, id, std::string_view(copy.title), std::string_view(copy.content), stored_at);
  if (!note_rowid.has_value()) return note_rowid.error();
  if (!note_rowid->has_value()) return Error{"note row missing after write"};
  if (auto inserted =
          run(index, kInsertFtsSql, **note_rowid, std::string_view(copy.title), std::string_view(copy.content));
      !inserted.has_value()) {
    return inserted.error();
  }
  if (needs->needs_vector && pending.new_vector() != nullptr) {
    auto rowid = write_vector(index, id, pending.hash, stored_at, *pending.new_vector());
    if (!rowid.has_value()) return rowid.error();
    pending.vector_rowid = *rowid;
  }
  return Written::kDone;
}

// Times a transaction is run again for notes another program changed meanwhile; after that a copy is
// stored with the vector it has, and its next indexing brings the vector up to date.
constexpr int kMostRewrites = 2;

// One transaction over every change. kNeedsVector: nothing was stored, and the notes that need a
// vector are marked unembedded for the caller to embed.
Result<Written> write_all(IndexSession& index, std::vector<PendingChange>& pending, bool may_keep_old_vector,
                          std::vector<std::size_t>& unembedded) {
  auto transaction = sqlite::Transaction::begin(index.connection(), sqlite::TransactionKind::kImmediate);
  if (!transaction.has_value()) return transaction.error();
  for (std::size_t position = 0; position < pending.size(); ++position) {
    PendingChange& change = pending[position];
    change.removed_vector_rowid.reset();
    change.vector_rowid.reset();
    if (change.refused.has_value()) continue;
    if (change.change->deleted_at.has_value()) {
      if (auto deleted = write_deletion(index, change); !deleted.has_value()) return deleted.error();
    }
    auto written = write_copy(index, change, may_keep_old_vector);
    if (!written.has_value()) return written.error();
    if (*written == Written::kNeedsVector) unembedded.push_back(position);
  }
  if (!unembedded.empty()) return Written::kNeedsVector;  // rolled back by the transaction's end
  if (auto committed = transaction->commit(); !committed.has_value()) return committed.error();
  return Written::kDone;
}

ChangeOutcome outcome_of(const PendingChange& pending) {
  if (pending.refused.has_value()) return {*pending.refused, nullptr};
  if (pending.model_fault) return {{}, pending.model_fault};
  if (!pending.vector.has_value()) return {pending.vector.error(), nullptr};
  return {};
}

}  // namespace

std::string content_hash(std::string_view title, std::string_view content) {
  std::string bytes;
  bytes.reserve(title.size() + 1 + content.size());
  bytes.append(title).push_back('\0');
  bytes.append(content);
  return sha256_hex(bytes);
}

Result<std::vector<ChangeOutcome>> write_note_changes(IndexSession& index, const ModelProvider& model,
                                                      std::span<const NoteChange> changes) {
  std::vector<PendingChange> pending(changes.size());
  for (std::size_t position = 0; position < changes.size(); ++position) {
    pending[position].change = &changes[position];
    prepare_change(index, model, pending[position]);
  }
  for (int rewrite = 0;; ++rewrite) {
    std::vector<std::size_t> unembedded;
    auto written = write_all(index, pending, rewrite == kMostRewrites, unembedded);
    if (!written.has_value()) return written.error();
    if (*written == Written::kDone) break;
    for (const std::size_t position : unembedded) pending[position].embed(model);
  }

  bool deleted = false;
  std::vector<ChangeOutcome> outcomes;
  outcomes.reserve(pending.size());
  for (const PendingChange& change : pending) {
    if (change.removed_vector_rowid.has_value()) index.vector_removal_committed(*change.removed_vector_rowid);
    if (change.vector_rowid.has_value()) index.vector_committed(*change.vector_rowid, *change.new_vector());
    deleted = deleted || change.change->deleted_at.has_value();
    outcomes.push_back(outcome_of(change));
  }
  // Deleted text is overwritten in the file; cutting the log back leaves none of it there either.
  if (deleted) (void)index.connection().execute("PRAGMA wal_checkpoint(TRUNCATE);");
  return outcomes;
}

}  // namespace cairn::semantic
