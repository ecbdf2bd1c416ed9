#pragma once

// Turning the bytes of a provider's reply into one JSON value: decoded by the charset of its
// Content-Type (UTF-8 when it names none or one we do not know, ill-formed bytes becoming U+FFFD), then
// parsed, null when it is not JSON. Labels follow what browsers do: "iso-8859-1", "latin1", "us-ascii"
// and their aliases mean windows-1252; other labels go through the C library's converter. Pure; any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace cairn::cloud {

// The "charset" parameter of a Content-Type value (quotes removed, letter case lowered), or nullopt.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body as well-formed UTF-8 text.
std::string decode_reply_text(std::string body, std::optional<std::string_view> content_type);

// One JSON value with optional white space around it (a UTF-8 byte order mark before it is skipped);
// null when the text is anything else, an empty text included.
json parse_reply_json(std::string_view text);

}  // namespace cairn::cloud
