#pragma once

// The AI scope: the set of note ids the page last said are open to AI use, kept as managed state and
// replaced whole by each sync. Only the count command reads it; the answering road uses the ids each
// request carries. Any thread; the set's own lock guards it.

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::assistant {

struct ScopeFolder {
  std::string id = {};
  bool ai_access = false;
  bool system = false;
};

struct ScopeNote {
  std::string id = {};
  std::optional<std::string> folder_id = {};
  bool ai_excluded = false;
  bool encrypted = false;
  bool trashed = false;
  std::optional<std::string> kind = {};
};

Result<ScopeFolder> read_scope_folder(const json& value);
Result<ScopeNote> read_scope_note(const json& value);

// The ids of the notes that are plain text, not excluded, encrypted or trashed, and sit in an admitted
// folder.
std::set<std::string> filter_scope_notes(const std::vector<ScopeNote>& notes, const std::set<std::string>& folders);

class AssistantScope {
 public:
  // Replaces the set by the notes the folders admit and returns its size.
  std::size_t sync(const std::vector<ScopeFolder>& folders, const std::vector<ScopeNote>& notes);
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> note_ids_;  // guarded by mutex_
};

}  // namespace cairn::assistant
