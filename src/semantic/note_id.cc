/*
 * Checks a note id byte by byte; a letter such as "æ" in UTF-8 is refused, since its bytes lie
 * outside every range, and check_note_id turns the refusal into an error.
 */
#include "semantic/note_id.h"

#include <string>

#include "semantic/messages.h"

namespace cairn::semantic {

bool is_valid_note_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

Result<void> check_note_id(std::string_view id) {
  if (!is_valid_note_id(id)) return Error{std::string(kInvalidNoteIdText)};
  return {};
}

}  // namespace cairn::semantic
