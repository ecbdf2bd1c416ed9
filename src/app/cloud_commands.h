#pragma once

// The six cloud_ai_ commands: keys, the send log's tail, model lists and the chat.

#include "app/dispatcher.h"
#include "base/result.h"
#include "host/app_handle.h"

namespace cairn::app {

void register_cloud_commands(Dispatcher& dispatcher);

// Registers the cloud service: the providers' addresses (with any test override from the environment)
// and the desktop's credential store. A refused override fails start-up.
Result<void> manage_cloud_service(const host::AppHandle& app);

}  // namespace cairn::app
