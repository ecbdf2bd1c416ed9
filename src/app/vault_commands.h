#pragma once

// Adapters of the vault's file commands: backup snapshots and drawing files.

#include "app/dispatcher.h"

namespace cairn::app {

void register_vault_commands(Dispatcher& dispatcher);

}  // namespace cairn::app
