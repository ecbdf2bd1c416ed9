#pragma once

// The window plugin's commands, applied to the window that asked: a page that draws its own title bar
// moves, minimizes, maximizes and closes its window with these. Main thread only.

#include <gtk/gtk.h>

#include <string_view>

#include "base/json_read.h"
#include "base/result.h"

namespace cairn::plugins {

// Null for a command that is not the window plugin's; otherwise its result or failure.
std::optional<Result<ordered_json>> run_window_command(GtkWindow* window, std::string_view command, const json& args);

}  // namespace cairn::plugins
