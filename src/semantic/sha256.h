#pragma once

// SHA-256 of a byte string, written as 64 lower-case hexadecimal digits: the content hash of an
// indexed note and the id of a topic cluster. Pure; any thread.

#include <string>
#include <string_view>

namespace cairn::semantic {

std::string sha256_hex(std::string_view bytes);

}  // namespace cairn::semantic
