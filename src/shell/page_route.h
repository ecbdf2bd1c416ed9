#pragma once

// Which addresses belong to the application's own page. A window shows the page at its address (the
// embedded page under "cairn://localhost/", or a development server), and the page may open further
// windows on routes of its own; nothing else may be shown in a window or talk to the native side.
// An address is the page's when it has the page address's scheme, host and port and no user name.
// Addresses are read as every other address here is (platform/address.h). Pure; any thread.

#include <string>
#include <string_view>

#include "base/result.h"

namespace cairn::shell {

bool is_page_address(std::string_view page_url, std::string_view address);

// `route` resolved against the page's address: a path ("/canvas"), a relative one ("index.html#/x"),
// a query or fragment alone ("#/canvas/n1"), or a whole address of the page itself. Empty is the page.
// Refused: anything that resolves outside the page ("https://…", "//host/…", "javascript:…").
Result<std::string> resolve_page_route(std::string_view page_url, std::string_view route);

}  // namespace cairn::shell
