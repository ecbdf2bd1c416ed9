#pragma once

// The application context: the built-in configuration, the embedded page and the permission tables,
// turned into what the hosts run with. Built once at start-up on a thread of its own.

#include <string>

#include "shell/webview_host.h"

namespace cairn::app {

struct AppContext {
  shell::WebviewConfig webview;
};

AppContext build_app_context();

// Builds the context on a start-up thread with an 8 MiB stack and waits for it. Ends the process if
// that thread cannot be made or the build fails.
AppContext build_app_context_on_startup_thread();

}  // namespace cairn::app
