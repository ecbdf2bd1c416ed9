#pragma once

// Mending the one defect WebKitGTK leaves in the JSON it writes: half of a broken emoji comes
// out as a lone surrogate escape ("\ud800" with no low half after it, or a low half alone), and the
// JSON parser refuses the whole text for it. Pure; any thread.

#include <string>
#include <string_view>

namespace cairn::backup {

// `json_text` with every "\uD800".."\uDFFF" escape that is not part of a high-low pair replaced by
// "\ufffd" (U+FFFD, the replacement character); every other byte stays as it was, valid pairs and
// escaped backslashes included ("\\ud800" is a backslash and text, not an escape).
std::string replace_lone_surrogate_escapes(std::string_view json_text);

}  // namespace cairn::backup
