#pragma once

// The passage of a long note that the model gets to see: the window of the note's text that holds
// most of the question's search terms, so that a 40-page note still answers a question about its
// last page. Pure function without state; any thread. Lengths count Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace cairn::assistant {

// At most `limit_chars` characters of `text`, trimmed:
// - a text of at most `limit_chars` characters comes back whole;
// - otherwise the window of `limit_chars` characters that holds the most distinct search terms of
//   `primary` (the question), then the most distinct added terms of `secondary` (the context), then
//   the most term matches (counted up to 20). Each match anchors one candidate window, starting a
//   quarter of the limit before it and kept inside the text; a term matches only at the start of a
//   word. Without any match the window starts at 0; on a tie the earlier anchor wins. Only the first
//   4000 matches in text order are looked at, which bounds the work on a long note.
// - a window that does not start at 0 moves to just after the first line break in its first quarter,
//   so the passage tends to begin with a whole line;
// - "…" stands before a passage that does not start at 0 and after one that stops before the end.
std::string extract_snippets(std::string_view text, std::string_view primary, std::string_view secondary,
                             std::size_t limit_chars);

}  // namespace cairn::assistant
