#pragma once

// The two writers of notes into the index: storing a note's copy, its full-text entry and, when its
// text changed, one embedding vector made from the vectors of its chunks; and removing a note while
// leaving a tombstone, so that an older copy arriving later cannot bring it back. Both write through
// the session's kept statements and tell the session of each vector write once it has committed.
// Notes waiting together can be written as one batch, in one transaction.
// Worker thread only.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "semantic/embedding_model.h"
#include "semantic/index_session.h"

namespace cairn::semantic {

// Lowercase hex SHA-256 of title, one 0x00 byte, content: marks the text a stored vector was made from.
std::string content_hash(std::string_view title, std::string_view content);

// One transaction for the note: its checks (tombstone, stored hash), then the lifted tombstone, the
// copy with its full-text entry and the new vector. The vector is made before the first write, so that
// no write waits on the model; a failing (or throwing) model still leaves the copy stored, and its
// failure is the call's.
Result<void> index_note(IndexSession& index, const ModelProvider& model, std::string_view id,
                        std::string_view title, std::string_view content, std::int64_t updated_at);

// Several notes written in one transaction. Like index_note for each, in the order added: a note's
// checks and vector are made when it is added, inside the transaction but before its first write, so no
// write lock is held while the model runs; the writes of every note follow at commit(). The notes must
// have distinct ids, since each note's checks read the file as it was before the batch.
class IndexBatch {
 public:
  static Result<IndexBatch> begin(IndexSession& index);
  IndexBatch(IndexBatch&&) noexcept;
  IndexBatch& operator=(IndexBatch&&) = delete;
  ~IndexBatch();

  enum class Added { kWillSucceed, kWillFail };
  // The views must outlive the batch. kWillFail when the note's outcome will be a failure (a bad id, a
  // failing or throwing model); its copy is still written when it has one.
  Added add(const ModelProvider& model, std::string_view id, std::string_view title, std::string_view content,
            std::int64_t updated_at);

  // Writes every added note and commits. On a failure nothing of the batch is stored.
  Result<void> commit();

  // The outcome of the note added `position`-th, once committed: what index_note would have returned
  // (or thrown) for it.
  Result<void> outcome(std::size_t position) const;

 private:
  struct PendingNote;
  IndexBatch(IndexSession& index, sqlite::Transaction transaction);

  IndexSession* index_;
  std::optional<sqlite::Transaction> transaction_;  // none once committed or rolled back
  std::vector<PendingNote> notes_;                  // in the order added
};

Result<void> remove_note_from_index(IndexSession& index, std::string_view id, const Clock& clock);

}  // namespace cairn::semantic
