#pragma once

// Start-up of the process: `run_app` brings the application up and runs it, with the page in a window
// or headless on standard input and output; `setup_app` is the setup hook that registers the
// long-lived services as managed state, run once on the main thread before the first command is
// served. The window itself lives in its own library (app/run_window.h), so that this library and its
// tests do not link GTK: run_app is handed the function that starts it.

#include <functional>

#include "app/dispatcher.h"
#include "base/result.h"
#include "host/app_handle.h"
#include "host/command_request.h"

namespace cairn::app {

// Brings up the window and runs the application until its last window closes; does not return.
using WindowRunner = void (*)();

// The program's main function. `cairn-note --headless` serves commands on standard input and output;
// without arguments `run_window` runs the application in its window; --help and --version print their
// text (app/program_arguments.h) and any other command line the usage, with status 2.
int run_app(int argc, char** argv, WindowRunner run_window);

// Serves commands on standard input and output until the input ends; the process's exit code.
int run_headless();

// The setup hook's step for the global shortcut, which only a window has.
using ShortcutInstaller = std::function<Result<void>(const host::AppHandle& app)>;

// Returns the error text that ends start-up, or success.
Result<void> setup_app(const host::AppHandle& app, const ShortcutInstaller& install_shortcut = {});

// Every one of the page's named commands; throws std::logic_error, ending start-up, when a command of
// the table is left without a handler.
void register_all_commands(Dispatcher& dispatcher);
host::CommandRouter router_of(const Dispatcher& dispatcher);

// The text before the reason a run could not go on.
inline constexpr std::string_view kRunFailed = "error while running Cairn Note: ";

}  // namespace cairn::app
