#pragma once

// The index changes the worker has accepted but not yet written, one entry a note. A change that meets
// a passing failure (a lock held by another program, a full disk) waits here until it can be written;
// a later request for the same note is folded into its entry, so what is held grows with the notes
// touched, not with the edits. Folding keeps what writing every request in turn would leave: a
// deletion drops the copies sent before it, and a copy keeps the deletion before it. Worker thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cairn::semantic {

// A copy of a note as the page sent it.
struct NoteCopy {
  std::string title;
  std::string content;
  std::int64_t updated_at = 0;
};

// What is to be written for one note: a deletion, then a copy, or either alone.
struct NoteChange {
  std::string id;
  std::optional<std::int64_t> deleted_at;  // the deletion's time, in ms since the Unix epoch
  std::optional<NoteCopy> copy;            // the latest copy sent after the deletion
  // The newest time of the copies sent after the deletion. A copy that was replaced before it was
  // written would have lifted a tombstone the latest copy alone might not: a copy is written when any
  // copy since the deletion is newer than the note's tombstone.
  std::int64_t newest_copy_at = 0;

  // The log line's kind: a change with a copy is an indexing, one without a deletion.
  bool is_deletion_only() const { return !copy.has_value(); }
};

class NoteChanges {
 public:
  void add_copy(const std::string& id, NoteCopy copy);
  void add_deletion(const std::string& id, std::int64_t deleted_at);

  // Takes out up to `count` entries, in the order their notes were first added.
  std::vector<NoteChange> take(std::size_t count);
  // Puts back entries taken out and not written, ahead of newer ones; each note's entry must still be out.
  void put_back(std::vector<NoteChange> changes);

  bool empty() const { return by_id_.empty(); }
  std::size_t size() const { return by_id_.size(); }

 private:
  NoteChange& entry(const std::string& id);

  std::map<std::string, NoteChange> by_id_;
  std::map<std::int64_t, std::string> order_;  // arrival number -> note id; put back entries go below 0
  std::int64_t next_arrival_ = 0;
};

}  // namespace cairn::semantic
