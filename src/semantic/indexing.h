#pragma once

// The two writers of notes into the index: storing a note's copy, its full-text entry and, when its
// text changed, one embedding vector made from the vectors of its chunks; and removing a note while
// leaving a tombstone, so that an older copy arriving later cannot bring it back. Worker thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "semantic/embedding_model.h"

namespace cairn::semantic {

// Lowercase hex SHA-256 of title, one 0x00 byte, content: marks the text a stored vector was made from.
std::string content_hash(std::string_view title, std::string_view content);

Result<void> index_note(sqlite::Connection& connection, const ModelProvider& model, std::string_view id,
                        std::string_view title, std::string_view content, std::int64_t updated_at);

Result<void> remove_note_from_index(sqlite::Connection& connection, std::string_view id, const Clock& clock);

}  // namespace cairn::semantic
