#pragma once

// Adapters of the notes assistant's commands.

#include "app/dispatcher.h"

namespace cairn::app {

void register_assistant_commands(Dispatcher& dispatcher);

}  // namespace cairn::app
