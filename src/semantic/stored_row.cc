/*
 * Checks a column's type before reading it, because SQLite's column readers convert other types
 * instead of refusing them.
 */
#include "semantic/stored_row.h"

#include "base/text.h"

namespace cairn::semantic {

std::optional<std::string> stored_text(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) != SQLITE_TEXT) return std::nullopt;
  std::string text = statement.column_text(column);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<Vector> stored_vector(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) != SQLITE_BLOB) return std::nullopt;
  const auto blob = statement.column_blob(column);
  // blob_to_vector ignores trailing bytes, so without this a 1537-byte blob would pass as 384
  // values.
  if (blob.size() % 4 != 0) return std::nullopt;
  Vector vector = blob_to_vector(blob);
  if (vector.size() != kEmbeddingDimension) return std::nullopt;
  return vector;
}

}  // namespace cairn::semantic
