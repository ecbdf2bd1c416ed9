#pragma once

// Serves the page's own files out of the embedded asset table, as the window host's handler for the
// page scheme asks for them. Any thread (the table is constant).

#include <string_view>

#include "shell/asset_table.h"
#include "shell/http_response.h"

namespace cairn::shell {

// Answers the URL path of one request (query and fragment are ignored, %XX escapes decoded):
//   "" and "/" mean "/index.html";
//   an exact match is served; otherwise, in order, the path + ".html", the folder's index (path +
//   "/index.html") and finally "/index.html", so routes of the page itself load the page;
//   404 with an empty text/plain body only when none of these exists;
//   400 for a malformed escape; 500 with the reason as body when an asset cannot be decompressed.
// The content type follows the extension of the asset actually served. Every answer carries
// `content_security_policy` as its Content-Security-Policy header unless the policy is empty.
HttpResponse serve_page_asset(const AssetTable& assets, std::string_view path,
                              std::string_view content_security_policy);

}  // namespace cairn::shell
