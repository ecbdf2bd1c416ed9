#pragma once

// The system-wide show/hide shortcut: Control+M hides window "main" when it is visible and shows it
// with the keyboard focus when it is hidden, whichever program has the focus. Main thread only.

#include "base/result.h"
#include "host/app_handle.h"
#include "plugins/global_shortcut.h"
#include "shell/webview_host.h"

namespace cairn::app {

inline constexpr plugins::Shortcut kToggleShortcut{.modifiers = {.control = true}, .key = 'm'};

// The start of the line that tells why the application runs without its shortcut.
inline constexpr std::string_view kShortcutNotRegistered = "global shortcut not registered (already taken): ";

// Hides or shows window "main" on a press of kToggleShortcut; a release, another shortcut or a missing
// window does nothing.
void on_toggle_shortcut(const shell::WindowDirectory& windows, const plugins::ShortcutEvent& event);

// The setup hook's shortcut steps. With windows (a shell::WindowDirectory in the managed state)
// it installs the global-shortcut plugin with on_toggle_shortcut, keeps it as managed state and
// registers kToggleShortcut; with a shell::PluginDirectory as well, the page's own shortcuts are
// served through the same plugin. Without windows there is nothing to show or hide and it does nothing.
// Only a failed install is returned; a failed registration is logged and the application goes on.
Result<void> install_toggle_shortcut(const host::AppHandle& app);

}  // namespace cairn::app
