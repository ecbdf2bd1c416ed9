#pragma once

// An index file in a temp folder, opened as the worker opens it, with notes and vectors written
// straight by SQL so that a test chooses every similarity exactly. The session reads the vectors into
// memory at its first search, so a test writes its rows before it searches.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/sqlite.h"
#include "semantic/index_db.h"
#include "semantic/index_session.h"
#include "semantic/vector.h"
#include "support/temp_dir.h"

namespace cairn::semantic::testing {

// The first axis: a model answering this for a query makes each note's similarity its first value.
inline Vector first_axis() {
  Vector vector(kEmbeddingDimension, 0.0f);
  vector[0] = 1.0f;
  return vector;
}

// A unit vector whose dot product with first_axis() is exactly `first` (the other products are 0).
inline Vector vector_with_first(float first) {
  Vector vector(kEmbeddingDimension, 0.0f);
  vector[0] = first;
  vector[1] = std::sqrt(1.0f - first * first);
  return vector;
}

class StoredNotes {
 public:
  StoredNotes() : path_(dir_ / "semantic-index.sqlite3") {
    auto opened = open_semantic_db(path_);
    if (!opened.has_value()) {
      ADD_FAILURE() << opened.error().message;
      return;
    }
    index_.emplace(std::move(opened).value());
  }

  const std::filesystem::path& path() const { return path_; }
  sqlite::Connection& db() { return index_->connection(); }
  IndexSession& index() { return *index_; }

  // A note with its full-text entry and, when given, its vector.
  void add(std::string_view id, std::string_view title, std::string_view content,
           const std::optional<Vector>& vector = std::nullopt) {
    run("INSERT INTO notes (id, title, content, updated_at) VALUES (?1, ?2, ?3, 1)", id, title, content);
    run("INSERT INTO notes_fts (rowid, title, content) SELECT rowid, title, content FROM notes WHERE id = ?1", id);
    if (vector.has_value()) add_vector_blob(id, vector_to_blob(*vector));
  }

  // A vector row holding any bytes.
  void add_vector_blob(std::string_view id, std::span<const unsigned char> blob) {
    auto statement = db().prepare(
        "INSERT INTO note_embeddings (note_id, content_hash, vector, updated_at) VALUES (?1, 'hash', ?2, 1)");
    ASSERT_TRUE(statement.has_value()) << statement.error().message;
    ASSERT_TRUE(statement->bind(1, id).has_value());
    ASSERT_TRUE(statement->bind(2, blob).has_value());
    auto done = statement->run();
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  void execute(const std::string& sql) {
    auto done = db().execute(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

 private:
  template <class... Values>
  void run(std::string_view sql, const Values&... values) {
    auto statement = db().prepare(sql);
    ASSERT_TRUE(statement.has_value()) << sql << ": " << statement.error().message;
    ASSERT_TRUE(statement->bind_all(values...).has_value());
    auto done = statement->run();
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

  ScopedLogCapture log_;  // the open's model-id line is not what these tests look at
  cairn::testing::TempDir dir_;
  std::filesystem::path path_;
  std::optional<IndexSession> index_;
};

}  // namespace cairn::semantic::testing
