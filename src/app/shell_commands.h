#pragma once

// Adapters of the shell's own commands (`set_language`, `set_crash_reports`).

#include "app/dispatcher.h"

namespace cairn::app {

void register_shell_commands(Dispatcher& dispatcher);

}  // namespace cairn::app
