#pragma once

// Every usable vector of the index's note_embeddings table held in memory, so that a search compares
// the query with all of them in one pass over memory instead of reading every row through SQLite. The
// vectors sit in one contiguous run of VectorBlocks, each with the rowid of its table row. Only the
// owner of the index's read-write connection keeps it, and keeps it in step with the table (see
// IndexSession); one thread at a time.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"
#include "semantic/vector.h"
#include "semantic/vector_block.h"

namespace cairn::semantic {

// A stored vector alike enough to a query, by the rowid of its note_embeddings row.
struct ScoredRow {
  std::int64_t rowid = 0;
  float similarity = 0;
};

class StoredVectors {
 public:
  // Every row of note_embeddings whose vector is usable (a blob of exactly kEmbeddingDimension 4-byte
  // values); other rows are left out, as every scan of the table skips them. Fails with SQLite's text
  // when the table cannot be read.
  static Result<StoredVectors> load(sqlite::Connection& connection);

  // The vector of the row `rowid` as it was just written, new or replacing the row's previous one. A
  // vector without kEmbeddingDimension values leaves the row out, as load would.
  void put(std::int64_t rowid, std::span<const float> vector);
  // The row `rowid` is gone; no such row is no failure.
  void remove(std::int64_t rowid);

  std::size_t size() const { return rowids_.size(); }

  // The rows whose similarity to `query` (kEmbeddingDimension values) is at least `floor`, in no
  // particular order; a NaN similarity is never kept. Each similarity is bit for bit dot_product's.
  std::vector<ScoredRow> at_least(std::span<const float> query, float floor) const;

 private:
  // Slot s is row s % kRows of blocks_[s / kRows]; the slots 0..size()-1 are all taken.
  std::vector<VectorBlock> blocks_;
  std::vector<std::int64_t> rowids_;                       // by slot
  std::unordered_map<std::int64_t, std::size_t> slot_of_;  // rowid -> slot
};

}  // namespace cairn::semantic
