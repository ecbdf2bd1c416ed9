#pragma once

// Base64 in the standard alphabet (A-Z a-z 0-9 + /) with "=" filling the last group to four
// characters: the one writer and the one reader of it. Reading is strict — no white space, exactly
// the prescribed "=", zero data-less bits in the last symbol — and names the first defect, so each
// caller can word it for its own readers. Pure; any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace cairn {

// The bytes in base64, "=" fill included; nothing for no bytes.
std::string encode_base64(std::span<const unsigned char> bytes);

// The first defect of a text that is not strict base64.
struct Base64Defect {
  enum class Kind {
    kInvalidSymbol,      // a byte outside the alphabet, or a misplaced "="
    kInvalidLength,      // a last group of a single symbol
    kInvalidPadding,     // missing or surplus "="
    kInvalidLastSymbol,  // data-less bits of the last symbol are set
  };
  Kind kind;
  // The named byte and its offset (from 0) for the symbol kinds; for kInvalidLength the number of
  // symbols read.
  unsigned char byte = 0;
  std::size_t offset = 0;
};

// The decoded bytes, or the first defect. The empty text decodes to nothing.
std::variant<std::vector<unsigned char>, Base64Defect> read_base64_bytes(std::string_view text);

// The defect in the words of the stored crypto records:
//   "Invalid symbol {byte}, offset {i}."       kInvalidSymbol
//   "Invalid input length: {n}"                kInvalidLength
//   "Invalid padding"                          kInvalidPadding
//   "Invalid last symbol {byte}, offset {i}."  kInvalidLastSymbol
// Bytes are named by their decimal value.
Error base64_defect_error(const Base64Defect& defect);

// read_base64_bytes with the defect in those words.
Result<std::vector<unsigned char>> read_base64(std::string_view text);

}  // namespace cairn
