#pragma once

// The two writers of notes into the index: storing a note's copy, its full-text entry and, when its
// text changed, one embedding vector made from the vectors of its chunks; and removing a note while
// leaving a tombstone, so that an older copy arriving later cannot bring it back. Both write through
// the session's kept statements and tell the session of each vector write once it has committed.
// Worker thread only.

#include <cstdint>
#include <string>
#include <string_view>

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

Result<void> remove_note_from_index(IndexSession& index, std::string_view id, const Clock& clock);

}  // namespace cairn::semantic
