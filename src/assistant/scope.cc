/*
 * Reads folder and note records from JSON and holds the set of note ids that pass the AI filter. A
 * sync first picks the folders that grant AI access and are not system folders, then tests the
 * notes against them, and last swaps the finished set in. That set is the one piece of shared
 * state, so the readers and the filter run without a lock.
 */
#include "assistant/scope.h"

#include <utility>

namespace cairn::assistant {

// Stops at the first field that fails and hands back its error. A folder without aiAccess reads as
// closed.
Result<ScopeFolder> read_scope_folder(const json& value) {
  static constexpr std::string_view kFields[] = {"id", "aiAccess", "system"};
  auto record = RecordReader::open(value, "ScopeFolder", kFields);
  if (!record.has_value()) return record.error();
  auto id = record->required("id", read_string);
  if (!id.has_value()) return id.error();
  auto ai_access = record->with_default("aiAccess", read_bool, false);
  if (!ai_access.has_value()) return ai_access.error();
  auto system = record->with_default("system", read_bool, false);
  if (!system.has_value()) return system.error();
  return ScopeFolder{std::move(id).value(), *ai_access, *system};
}

Result<ScopeNote> read_scope_note(const json& value) {
  static constexpr std::string_view kFields[] = {"id", "folderId", "aiExcluded", "encrypted", "trashed", "kind"};
  auto record = RecordReader::open(value, "ScopeNote", kFields);
  if (!record.has_value()) return record.error();
  auto id = record->required("id", read_string);
  if (!id.has_value()) return id.error();
  auto folder_id = record->optional("folderId", read_string);
  if (!folder_id.has_value()) return folder_id.error();
  // The three flags default to false, so a note that leaves them out counts as open and its folder
  // decides.
  auto ai_excluded = record->with_default("aiExcluded", read_bool, false);
  if (!ai_excluded.has_value()) return ai_excluded.error();
  auto encrypted = record->with_default("encrypted", read_bool, false);
  if (!encrypted.has_value()) return encrypted.error();
  auto trashed = record->with_default("trashed", read_bool, false);
  if (!trashed.has_value()) return trashed.error();
  auto kind = record->optional("kind", read_string);
  if (!kind.has_value()) return kind.error();
  return ScopeNote{std::move(id).value(),  std::move(folder_id).value(), *ai_excluded, *encrypted, *trashed,
                   std::move(kind).value()};
}

std::set<std::string> filter_scope_notes(const std::vector<ScopeNote>& notes, const std::set<std::string>& folders) {
  std::set<std::string> admitted;
  // Without an admitted folder no note can pass, so the loop would also give an empty set.
  if (folders.empty()) return admitted;
  for (const ScopeNote& note : notes) {
    // A missing kind counts as text; a kind other than exactly "text" keeps the note out.
    const bool plain_text = !note.kind.has_value() || *note.kind == "text";
    const bool open = !note.ai_excluded && !note.encrypted && !note.trashed;
    const bool in_folder = note.folder_id.has_value() && folders.contains(*note.folder_id);
    if (plain_text && open && in_folder) admitted.insert(note.id);
  }
  return admitted;
}

std::size_t AssistantScope::sync(const std::vector<ScopeFolder>& folders, const std::vector<ScopeNote>& notes) {
  std::set<std::string> admitted_folders;
  for (const ScopeFolder& folder : folders) {
    if (folder.ai_access && !folder.system) admitted_folders.insert(folder.id);
  }
  // Worked out before the lock; the old set is released after it.
  std::set<std::string> note_ids = filter_scope_notes(notes, admitted_folders);
  // Taken before the swap, since note_ids holds the previous set afterwards: going from 5 notes to
  // 3 must return 3.
  const std::size_t size = note_ids.size();
  {
    std::lock_guard lock(mutex_);
    note_ids_.swap(note_ids);
  }
  return size;
}

std::size_t AssistantScope::count() const {
  std::lock_guard lock(mutex_);
  return note_ids_.size();
}

}  // namespace cairn::assistant
