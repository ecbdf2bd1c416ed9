#pragma once

// The application in its window: window "main" with the embedded page, the page's plugins and the
// global shortcut, over the same services and commands as the headless host.

#include "app/app_context.h"

namespace cairn::app {

// Runs until the last window closes or a stop signal closes the windows, lets the services finish
// their queued work for a few seconds, and ends the process; a restart the page asked for replaces
// the process instead, after the same stop.
[[noreturn]] void run_window(AppContext context);

// What the program runs without arguments: builds the application context on the start-up thread and
// runs the window with it.
[[noreturn]] void run_app_window();

}  // namespace cairn::app
