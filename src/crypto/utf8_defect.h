#pragma once

// Names the first defect of a byte string that should be UTF-8, in the words the decrypt command
// passes on:
//   "invalid utf-8 sequence of {n} bytes from index {i}"  a bad sequence of n = 1 to 3 bytes (the
//                                                         longest prefix that could have begun a
//                                                         character) starts at byte i
//   "incomplete utf-8 byte sequence from index {i}"       the bytes end inside a character begun at i
// Nothing for well-formed UTF-8 (NUL included). Pure; any thread.

#include <optional>
#include <span>
#include <string>

namespace cairn::crypto {

std::optional<std::string> utf8_defect(std::span<const unsigned char> bytes);

}  // namespace cairn::crypto
