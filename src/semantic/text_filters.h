#pragma once

// Character filters that the search and the knowledge graph apply to note text before comparing it.
// Pure functions of their argument; any thread.

#include <string>
#include <string_view>

namespace cairn::semantic {

// The text without its control characters (U+0000 to U+001F and U+007F to U+009F), everything else
// kept in order, so a tab or a line break inside a title vanishes without leaving a blank. An
// ill-formed UTF-8 sequence comes out as U+FFFD, so the result is always well-formed.
std::string strip_control_chars(std::string_view text);

// Keeps, in order, the characters that can stand in a keyword term: letters (Alphabetic), numbers
// (general category Nd, Nl or No), "-" and "_". Everything else goes, so the result can never carry
// full-text query syntax. An ill-formed UTF-8 sequence is dropped.
std::string keep_token_chars(std::string_view text);

}  // namespace cairn::semantic
