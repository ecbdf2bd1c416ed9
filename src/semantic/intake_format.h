#pragma once

// How accepted index changes are written in an intake journal: a header line, then one record per
// change, appended as it is accepted. A record carries its own length and a checksum, so a reader
// takes every whole record and stops at a tail that a crash cut short or the disk never kept. Pure
// functions; any thread.
//
//   header:  "cairn-intake 1\n"
//   record:  kind (1 byte: 'C' a copy, 'D' a deletion)
//            id, title and content lengths (3 x u32, little-endian)
//            time (i64, little-endian: the copy's updated_at or the deletion's time)
//            id, title, content (UTF-8 bytes)
//            a 64-bit check of everything before it in the record (u64, little-endian)

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/note_text.h"

namespace cairn::semantic {

inline constexpr std::string_view kIntakeHeader = "cairn-intake 1\n";

std::string encode_intake_record(const IndexChange& change);

struct IntakeContents {
  std::vector<IndexChange> changes;
  // The text after the header was not all whole records: what followed the last whole record is lost.
  bool damaged_tail = false;
};

// The changes of a whole journal, in the order they were accepted. A text without the header holds
// no changes and counts as a damaged tail when it is not empty.
IntakeContents decode_intake(std::string_view text);

}  // namespace cairn::semantic
