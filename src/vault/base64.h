#pragma once

// Base64 as the stored crypto records carry it: the standard alphabet (A-Z a-z 0-9 + /) with "="
// filling the last group to four characters. Reading is strict — no white space, exactly the
// prescribed "=", zero data-less bits in the last symbol — and names the first defect. Pure; any
// thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cairn::vault {

std::string encode_base64(std::span<const unsigned char> bytes);

// The decoder with its own message for the first defect:
//   "Invalid symbol {byte}, offset {i}."       a byte outside the alphabet, or a misplaced "="
//   "Invalid input length: {n}"                a last group of a single symbol
//   "Invalid padding"                          missing or surplus "="
//   "Invalid last symbol {byte}, offset {i}."  data-less bits of the last symbol are set
// Bytes are named by their decimal value and offsets count bytes from 0. The empty text decodes to
// nothing.
Result<std::vector<unsigned char>> read_base64(std::string_view text);

// read_base64 with its message wrapped as "Invalid base64 data: {}" / "Ugyldig base64-data: {}".
Result<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace cairn::vault
