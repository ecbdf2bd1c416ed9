#pragma once

// The two index changes the page sends: a note's copy to index, and a note's deletion. Accepted
// changes are written to the intake (semantic/intake.h) before they are answered and travel to the
// worker in this form.

#include <cstdint>
#include <string>
#include <variant>

namespace cairn::semantic {

// A note as the index holds it. Sent to the worker, it is the request to index the note; reading
// notes back from the index gives the same.
struct NoteText {
  std::string id;
  std::string title;
  std::string content;
  std::int64_t updated_at = 0;
};

struct DeleteNote {
  std::string id;
  // When the deletion was accepted, in ms since the Unix epoch: its tombstone's time, also when it is
  // written later or by a later start.
  std::int64_t deleted_at = 0;
};

using IndexChange = std::variant<NoteText, DeleteNote>;

}  // namespace cairn::semantic
