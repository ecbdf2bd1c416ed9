/*
 * Keeps two maps in step: by_id_ holds each note's folded change and order_ its place in the
 * queue, so an entry must enter and leave both together. A repeated request goes through entry()
 * to the existing change and keeps the note's first place.
 */
#include "semantic/note_changes.h"

#include <algorithm>
#include <utility>

namespace cairn::semantic {

NoteChange& NoteChanges::entry(const std::string& id) {
  auto [found, added] = by_id_.try_emplace(id);
  if (added) {
    found->second.id = id;
    order_[next_arrival_++] = id;
  }
  return found->second;
}

void NoteChanges::add_copy(const std::string& id, NoteCopy copy) {
  NoteChange& change = entry(id);
  // The first copy after a deletion sets the time outright, later ones can only raise it: copies
  // at 50 and then 40 leave 50, though the copy from 40 is the one kept.
  change.newest_copy_at = change.copy.has_value() ? std::max(change.newest_copy_at, copy.updated_at) : copy.updated_at;
  change.copy = std::move(copy);
}

void NoteChanges::add_deletion(const std::string& id, std::int64_t deleted_at) {
  NoteChange& change = entry(id);
  change.deleted_at = deleted_at;
  change.copy.reset();
  change.newest_copy_at = 0;
}

std::vector<NoteChange> NoteChanges::take(std::size_t count) {
  std::vector<NoteChange> taken;
  while (taken.size() < count && !order_.empty()) {
    const auto first = order_.begin();
    const auto found = by_id_.find(first->second);
    taken.push_back(std::move(found->second));
    by_id_.erase(found);
    order_.erase(first);
  }
  return taken;
}

void NoteChanges::put_back(std::vector<NoteChange> changes) {
  // Arrival numbers below every entry still here, in the order given.
  std::int64_t front = order_.empty() ? next_arrival_ : order_.begin()->first;
  // Walked backwards with falling numbers: with front at 5, entries A and B get 3 and 4, so A
  // comes out first again.
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    const std::string id = change->id;
    if (by_id_.contains(id)) continue;  // cannot happen while the worker owns both ends
    order_[--front] = id;
    by_id_.emplace(id, std::move(*change));
  }
}

}  // namespace cairn::semantic
