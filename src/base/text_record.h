#pragma once

// Reading one record from a JSON text that another program wrote, so that each refusal names the
// place of its defect. The text must be exactly one JSON value with only JSON white space after it.
// The record is an object whose members may come in any order (unknown members are skipped whatever
// their value, a listed one may occur once) or an array of exactly its field values in declared
// order. Messages are the shared JSON reader's, with " at line {L} column {C}" added (columns count
// bytes from 1):
//   "EOF while parsing a value" (an empty text: column 0), "trailing characters" (at the first
//   byte after the value), the parser's own words for a syntax error (at the byte it stopped on),
//   "duplicate field `k`" (at the closing quote of the second key), "missing field `k`" (the first
//   missing required field in declared order, at the closing brace), "invalid length {n}, expected
//   struct {Name} with {m} elements" (at the closing bracket), "invalid type: ..., expected struct
//   {Name}" for a value that is neither, "nested deeper than 512 levels" (at the first byte of the
//   member that takes the text past base/json_parse.h's limit), and the field reader's own text (at
//   the value's last byte).
// Fields are handed over in the text's order, so the first defect in the text is the one reported.
// Pure; any thread.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn {

struct TextField {
  std::string_view key;
  bool required = true;
};

struct TextRecordShape {
  std::string_view name;              // as it appears in messages: "struct {name}"
  std::span<const TextField> fields;  // declared order
};

// Receives the value of field `index` (of shape.fields), which it may move from; a failure refuses
// the record at that value.
using TakeField = std::function<Result<void>(std::size_t index, json& value)>;

Result<void> read_text_record(std::string_view text, const TextRecordShape& shape, const TakeField& take);

}  // namespace cairn
