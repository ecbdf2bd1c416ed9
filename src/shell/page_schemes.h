#pragma once

// The web context that every window's view shares, with the page's own URI schemes on it: the
// embedded page under `cairn://` and the note attachments under `asset:`. Main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/glib_owner.h"
#include "shell/webview_host.h"

namespace cairn::shell {

// Where the embedded page is served from; a development server's page has its own address instead.
inline constexpr std::string_view kPageOrigin = "cairn://localhost";

// A context of the host's own, keeping what the page stores in `config`'s engine folders (which must
// be set). The page scheme serves `config`'s assets with its content security policy, the asset
// scheme the attachments of `data_folder`; both are read at each request, not copied, so they must
// outlive the context.
platform::GObjectPtr<WebKitWebContext> make_page_context(const WebviewConfig& config,
                                                         const Result<std::filesystem::path>& data_folder);

}  // namespace cairn::shell
