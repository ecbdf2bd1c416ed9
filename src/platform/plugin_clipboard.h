#pragma once

// The clipboard plugin, on the toolkit's clipboard:
//   read_text                    the clipboard's text
//   has_image                    whether the clipboard offers an image
//   read_image_base64            that image as PNG, in base64
//   write_image_base64 {base64Image}  puts an image (any format the toolkit reads, usually PNG) on it
// Reads answer when the clipboard's owner has answered. Main thread.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/plugin_call.h"

namespace cairn::platform {

bool serve_clipboard_command(PluginCall& call);

// The bytes of standard base64 text (padding required, no white space), optionally written as a data
// address ("data:image/png;base64,...").
Result<std::string> decode_base64_text(std::string_view text);

}  // namespace cairn::platform
