#pragma once

// The one writer of notes into the index: a note's change (a deletion, a new copy, or both) becomes
// its copy, its full-text entry and, when its text changed, one embedding vector made from the vectors
// of its chunks; a deletion leaves a tombstone, so that an older copy arriving later cannot bring the
// note back. The changes of several notes are written in one transaction, through the session's kept
// statements, and the session hears of each vector write once it has committed. Worker thread only.

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "semantic/embedding_model.h"
#include "semantic/index_session.h"
#include "semantic/note_changes.h"

namespace cairn::semantic {

// Lowercase hex SHA-256 of title, one 0x00 byte, content: marks the text a stored vector was made from.
std::string content_hash(std::string_view title, std::string_view content);

// What writing one note's change came to. A refused id or a failing model is the note's own failure
// (its copy is still stored when it has one); a model that threw is handed on as it came.
struct ChangeOutcome {
  Result<void> result;
  std::exception_ptr fault;
};

// Writes the changes of distinct notes in one transaction and gives each note's outcome, in order.
//
// The vectors are made first, with no lock held, for the notes whose stored text (by its hash) differs
// and that no tombstone blocks. Then the write lock is taken at once, so that a writer of another
// program is waited for up to the busy time-out instead of failing the transaction when it is half
// done, and each note's tombstone and stored hash are checked again inside it: another program may have
// written the note in between. A note that needs a vector it was not given then has one made and the
// transaction is run again. The call fails with SQLite's text when the transaction fails, and then
// nothing of it is stored.
Result<std::vector<ChangeOutcome>> write_note_changes(IndexSession& index, const ModelProvider& model,
                                                      std::span<const NoteChange> changes);

}  // namespace cairn::semantic
