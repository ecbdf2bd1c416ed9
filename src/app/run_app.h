#pragma once

// Start-up of the process: `run_app` brings the application up and runs it; `setup_app` is the setup
// hook that registers the long-lived services as managed state, run once on the main thread before
// the first command is served.

#include "base/result.h"
#include "platform/app_handle.h"

namespace cairn::app {

// The program's main function. `cairn-note --headless` serves commands on standard input and output.
int run_app(int argc, char** argv);

// Returns the error text that ends start-up, or success.
Result<void> setup_app(const platform::AppHandle& app);

}  // namespace cairn::app
