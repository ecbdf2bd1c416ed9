#pragma once

// The path of a request made by the page over one of the application's own URI schemes, as the
// page asset and attachment handlers read it. Pure functions; any thread.

#include <string>
#include <string_view>

#include "base/result.h"

namespace cairn::shell {

// `url_path` without its query ("?...") and fragment ("#..."), whichever comes first.
std::string_view strip_query_and_fragment(std::string_view url_path);

// Replaces each "%XX" (hex digits of either case) with its byte; everything else, "+" included,
// is kept as it is. A "%" not followed by two hex digits fails with "malformed percent escape".
Result<std::string> percent_decode(std::string_view text);

}  // namespace cairn::shell
