#pragma once

// Adapters of the semantic index's commands.

#include "app/dispatcher.h"

namespace cairn::app {

void register_semantic_commands(Dispatcher& dispatcher);

}  // namespace cairn::app
