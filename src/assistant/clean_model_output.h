#pragma once

// The one cleaner every language-model reply passes through before it is
// tested or shown. Models write Markdown the notes interface does not render:
// bold marks ("**"), heading marks ("## ") and bullets written "* " or "• ".
// The cleaner drops the first two and turns both bullet forms into the "- "
// bullet the interface shows. Pure functions without state; any thread may
// call them.
//
// The meanings fixed here:
// - "White space" is Unicode White_Space (so "\t", U+00A0 and U+3000 count),
//   both when the reply is trimmed and when a line's indent or the white space
//   after a mark is taken off.
// - The blank that must follow a bullet mark ("*", "•") or a run of "#" is
//   U+0020 only: a model that means a bullet or heading writes a plain space,
//   so "*\tx" or "#" + U+00A0 stay as written.
// - Every "**" goes first, left to right without overlap ("***" leaves "*"),
//   and only then is the line tested for a bullet or heading: "**• Punkt**"
//   is a bullet, and "** * x" becomes " - x" (the blank before "*" is indent).
// - Only one "\r" directly before a "\n" belongs to the line end; any other
//   "\r" is text and stays.
// - Nothing else changes: white space inside a line and at its end stays.

#include <string>
#include <string_view>

namespace cairn::assistant {

// Trims the reply (White_Space at both ends), splits it into lines at "\n"
// (dropping a "\r" just before it; empty lines stay), cleans each line with
// clean_output_line and joins them with "\n". A reply of only white space
// gives "".
std::string clean_model_output(std::string_view reply);

// One line without its line end: every "**" removed; then, after the indent
// (leading White_Space), "* " or "• " becomes "- ", and a run of "#" followed
// by a blank is removed, in both cases together with the white space after
// the mark. Any other line comes back only without its "**".
std::string clean_output_line(std::string_view line);

}  // namespace cairn::assistant
