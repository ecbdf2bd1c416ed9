#pragma once

// How many notes the semantic index holds, read on a query-only connection of the test's own, for
// tests that check what a run of the program left behind; -1 when the index cannot be read.

#include <cstdint>
#include <filesystem>

#include "base/sqlite.h"

namespace cairn::testing {

// `data_home` is the XDG_DATA_HOME the program ran with.
inline std::int64_t stored_notes(const std::filesystem::path& data_home) {
  const auto index = data_home / "zur.izavuredo.ravivev" / "semantic-index.sqlite3";
  auto connection = sqlite::Connection::open(index.string(), SQLITE_OPEN_READONLY);
  if (!connection.has_value()) return -1;
  auto count = connection->prepare("SELECT count(*) FROM notes");
  if (!count.has_value()) return -1;
  const auto row = count->step();
  if (!row.has_value() || !*row) return -1;
  return count->column_int64(0);
}

}  // namespace cairn::testing
