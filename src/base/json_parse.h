#pragma once

// The one way JSON that comes from outside is parsed: headless lines, the page's bridge messages,
// provider replies, the document worker's lines, stored snapshots and records, files we read back.
// Copying, writing and comparing a parsed value recurse once per level of nesting, so a value nested
// deeper than the limit is refused here, before anything is built, and nothing later can run off a
// thread's stack. Pure functions; any thread.

#include <cstddef>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn {

// Far deeper than any value the page, a provider or a worker really sends, far shallower than what a
// thread's stack holds when a value is copied or written.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The texts of a refusal; callers put them after their own words ("request is not valid JSON: ...").
inline constexpr std::string_view kJsonTooDeepText = "nested deeper than 512 levels";

// The deepest nesting of arrays and objects in `text` (0 for a scalar), counted without parsing;
// brackets inside strings do not count. Stops counting once past `stop_after`.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after = kMaxJsonDepth);

// Fails with kJsonTooDeepText, or with the parser's own reason for text that is not one JSON value.
Result<json> parse_json(std::string_view text);
Result<ordered_json> parse_ordered_json(std::string_view text);

// The caller's words for text it could not parse, followed by kJsonTooDeepText when that is the reason.
// The parser's own words for a syntax error are left out: they quote the text back, which may be long
// or private.
Error unparsed_json_error(std::string_view words, const Error& parse_error);

// A value built in memory (not parsed) that is about to be written or copied: false when it is nested
// deeper than the limit. Walks the value without recursing.
bool within_json_depth(const json& value, std::size_t max_depth = kMaxJsonDepth);

}  // namespace cairn
