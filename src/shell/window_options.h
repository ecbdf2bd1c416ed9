#pragma once

// The options the page opens a further window with, as the webview plugin's create_webview_window
// receives them: {"options": {"label": "detached-n1", "url": "#/canvas/n1", "title": "…", "width": 900,
// "height": 700, …}}. Every option but the label may be left out; unknown keys are ignored. Failures
// have the plugins' argument texts ("invalid args `options` for command `create_webview_window`:
// missing field `label`"). Pure; any thread.

#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "shell/window_config.h"

namespace cairn::shell {

// A label is what capabilities and the window commands know a window by: 1 to 128 ASCII letters,
// digits and "-", "/", ":", "_".
bool is_valid_window_label(std::string_view label);

// The window the options ask for, starting from `defaults` for what they leave out. The route is
// taken as given; the host resolves it against the page.
Result<WindowConfig> read_window_options(const json& args, const WindowConfig& defaults);

}  // namespace cairn::shell
