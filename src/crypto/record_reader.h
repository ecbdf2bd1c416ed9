#pragma once

// The one reader of the two stored crypto records (the master-key envelope and the sealed-note
// payload). A record is a JSON object whose members may come in any order — unknown members are
// skipped whatever their value, each known one must occur once — or an array of exactly its member
// values in declared order. The first member, "version", is an integer from 0 to 255; the others
// are strings. Messages follow the shared JSON reader:
//   "duplicate field `k`", "missing field `k`" (the first missing one in declared order),
//   "invalid type: {found}, expected u8 | a string | struct {Name}", "invalid value: integer `256`,
//   expected u8", "invalid length {n}, expected struct {Name} with {m} elements".
// Reading from text goes through the shared text record reader (base/text_record.h), which adds
// " at line {L} column {C}" to every message, syntax errors included: the second key's closing quote
// for a duplicate, the closing brace for a missing member, the value's last byte for a wrong value.
// Only white space may follow the record. Pure; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::crypto {

struct RecordShape {
  std::string_view name;                   // "MasterKeyEnvelope", "EncryptedPayload"
  std::span<const std::string_view> keys;  // declared order; keys[0] is "version"
};

struct RecordFields {
  std::uint8_t version = 0;
  std::vector<std::string> texts;  // the members after "version", in declared order
};

// From a parsed value (a command argument). Members are visited in the value's own key order.
Result<RecordFields> read_record(const json& value, const RecordShape& shape);

// From JSON text, in document order, duplicates detected.
Result<RecordFields> read_record_text(std::string_view text, const RecordShape& shape);

}  // namespace cairn::crypto
