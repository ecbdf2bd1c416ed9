#pragma once

// Adapters of the eight note-encryption commands (crypto_*). Each reaches the CryptoState that the
// setup hook registered and runs on the main thread.

#include "app/dispatcher.h"

namespace cairn::app {

void register_crypto_commands(Dispatcher& dispatcher);

}  // namespace cairn::app
