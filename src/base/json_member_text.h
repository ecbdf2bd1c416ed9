#pragma once

// The text of one member of a JSON object exactly as it was written, for a value that is to be given
// back byte for byte: parsing and writing it again would change it (1.50 becomes 1.5, 1e2 becomes
// 100.0, an integer past 64 bits becomes a rounded double). Pure; any thread.

#include <optional>
#include <string_view>

namespace cairn {

// The text of the value of the top-level member `key` of the object in `object_text`, without the
// white space around it; the last such member when the key appears more than once, as the parser
// keeps it; none when there is none. Keys are compared with their escapes resolved ("\u0069d" is
// "id"); members of nested objects and text inside strings never count. `object_text` must be text
// that parse_json accepted as an object: it is walked, not checked.
std::optional<std::string_view> member_json_text(std::string_view object_text, std::string_view key);

}  // namespace cairn
