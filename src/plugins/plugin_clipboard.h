#pragma once

// The clipboard plugin, on GTK's clipboard:
//   read_text                    the clipboard's text
//   has_image                    whether the clipboard offers an image
//   read_image_base64            that image as PNG, in base64
//   write_image_base64 {base64Image}  puts an image (any format GTK reads, usually PNG) on it
// Reads answer when the clipboard's owner has answered. Main thread.

#include <string>
#include <string_view>

#include "base/result.h"
#include "plugins/plugin_call.h"

namespace cairn::plugins {

bool serve_clipboard_command(PluginCall& call);

// The bytes of strict base64 text (base/base64.h: padding required, no white space, zero spare bits),
// optionally written as a data address ("data:image/png;base64,..."), the form a page gets from a
// canvas or a file reader. Refusals read "not valid base64: ..." with positions counted after the
// data address.
Result<std::string> decode_base64_text(std::string_view text);

}  // namespace cairn::plugins
