/*
 * Keeps the vectors, their rowids and the rowid-to-slot map in step. New rows take the next slot
 * at the end, and a removal fills its gap from the end, so every block but the last stays full.
 * That is what lets a slot number be split into block and row, and at_least turn block and row
 * back into a rowid.
 */
#include "semantic/stored_vectors.h"

namespace cairn::semantic {

Result<StoredVectors> StoredVectors::load(sqlite::Connection& connection) {
  auto scan = connection.prepare("SELECT rowid, vector FROM note_embeddings");
  if (!scan.has_value()) return scan.error();
  StoredVectors stored;
  while (true) {
    auto row = scan->step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    if (scan->column_type(1) != SQLITE_BLOB) continue;
    // The block is opened before the blob is checked, so a rejected blob can leave it empty; the
    // check after the loop removes it.
    if (stored.blocks_.empty() || stored.blocks_.back().full()) stored.blocks_.emplace_back();
    if (!stored.blocks_.back().add_blob(scan->column_blob(1))) continue;
    const std::int64_t rowid = scan->column_int64(0);
    // The slot is the count before the push, so this must come before push_back.
    stored.slot_of_.emplace(rowid, stored.rowids_.size());
    stored.rowids_.push_back(rowid);
  }
  if (!stored.blocks_.empty() && stored.blocks_.back().size() == 0) stored.blocks_.pop_back();
  return stored;
}

void StoredVectors::put(std::int64_t rowid, std::span<const float> vector) {
  // Removing also drops an older vector of this rowid, which would otherwise still be scored.
  if (vector.size() != kEmbeddingDimension) {
    remove(rowid);
    return;
  }
  if (const auto found = slot_of_.find(rowid); found != slot_of_.end()) {
    blocks_[found->second / VectorBlock::kRows].replace(found->second % VectorBlock::kRows, vector);
    return;
  }
  if (blocks_.empty() || blocks_.back().full()) blocks_.emplace_back();
  blocks_.back().add(vector);
  slot_of_.emplace(rowid, rowids_.size());
  rowids_.push_back(rowid);
}

void StoredVectors::remove(std::int64_t rowid) {
  const auto found = slot_of_.find(rowid);
  if (found == slot_of_.end()) return;
  // The last slot moves into the freed one, so that the slots stay without gaps; the order of the
  // slots means nothing (ties are broken by rowid, not by slot).
  const std::size_t freed = found->second;
  const std::size_t last = rowids_.size() - 1;
  // Erasing invalidates the iterator, which is why the slot was copied out first.
  slot_of_.erase(found);
  if (freed != last) {
    const VectorBlock& from = blocks_[last / VectorBlock::kRows];
    blocks_[freed / VectorBlock::kRows].replace(freed % VectorBlock::kRows, from.row(last % VectorBlock::kRows));
    rowids_[freed] = rowids_[last];
    // Uses the rowid just moved: with slots 0 to 4, removing slot 1 points the former slot 4's
    // rowid at 1.
    slot_of_[rowids_[freed]] = freed;
  }
  rowids_.pop_back();
  blocks_.back().remove_last();
  // No empty block is left behind, so the last block has a row to give up at the next removal.
  if (blocks_.back().size() == 0) blocks_.pop_back();
}

std::vector<ScoredRow> StoredVectors::at_least(std::span<const float> query, float floor) const {
  std::vector<ScoredRow> kept;
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    const auto scores = blocks_[block].score(query);
    for (std::size_t row = 0; row < blocks_[block].size(); ++row) {
      // Written so that a NaN similarity is never kept.
      if (scores[row] >= floor) kept.push_back(ScoredRow{rowids_[block * VectorBlock::kRows + row], scores[row]});
    }
  }
  return kept;
}

}  // namespace cairn::semantic
