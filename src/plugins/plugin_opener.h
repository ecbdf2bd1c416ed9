#pragma once

// The opener plugin: hands a secure web link or an imported PDF to the desktop's opener, and the page
// script that sends link clicks meant for a new window there instead of into the web view.
//   open_url   {url}   a link the open-url scope allows ("https://*")
//   open_path  {path}  a file the open-path scope allows ("$APPDATA/attachments/*.pdf")
// The opener ("xdg-open", else "gio open") is found on PATH and started with an argument list, never
// through a shell; the command answers once it has started. Main thread.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugins/plugin_call.h"

namespace cairn::plugins {

bool serve_opener_command(PluginCall& call);

// The page script injected at document start next to the bridge: a primary-button click on a link to
// a web, mail or telephone address whose target is "_blank", or that is clicked with Ctrl or Shift
// held, goes to open_url instead of the web view. A literal, so its data() ends in a NUL byte.
std::string_view opener_page_script();

// The link, if the scope allows it and it holds no white space or control character.
Result<std::string> check_open_url(std::string_view url, std::span<const std::string_view> scope);

// The file's real path (links and ".." resolved), if that path matches the scope with "$APPDATA"
// replaced by the real path of the data folder, and it is a regular file.
Result<std::filesystem::path> check_open_path(std::string_view path, const std::filesystem::path& data_folder,
                                              std::span<const std::string_view> scope);

// The argument lists tried in turn to open `target`; the first whose program exists is started.
std::vector<std::vector<std::string>> opener_commands(const std::string& target);

}  // namespace cairn::plugins
