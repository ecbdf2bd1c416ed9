#pragma once

// Quitting: the long-lived services finish the work they already accepted and their threads end
// before the process's exit handlers and static destructors run. Main thread, once, after the last
// command was answered (the headless host) or the last window closed.

#include <chrono>
#include <optional>

#include "host/app_handle.h"

namespace cairn::app {

// The semantic worker serves every queued request (accepted index and delete requests included),
// the document worker stops its process; both threads are joined. With a `limit` the semantic queue
// gets at most that long. False when something did not end in time: the process must then end
// without running its exit handlers.
bool stop_services(const host::AppHandle& app, std::optional<std::chrono::milliseconds> limit);

}  // namespace cairn::app
