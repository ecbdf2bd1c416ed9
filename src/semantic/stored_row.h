#pragma once

// Reading the columns of index rows that search and related notes scan. A value that is not of the
// stored kind makes the row unusable; the scans skip such rows instead of failing the whole read. The
// caller's statement must be on a row.

#include <optional>
#include <string>

#include "base/sqlite.h"
#include "semantic/vector.h"

namespace cairn::semantic {

// The column's text, or none when it holds another kind of value or ill-formed UTF-8 (which could not
// be handed to the page).
std::optional<std::string> stored_text(const sqlite::Statement& statement, int column);

// The column's vector, or none unless it is a blob of whole 4-byte values that decodes to exactly
// kEmbeddingDimension of them.
std::optional<Vector> stored_vector(const sqlite::Statement& statement, int column);

}  // namespace cairn::semantic
