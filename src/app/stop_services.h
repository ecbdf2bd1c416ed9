#pragma once

// Quitting: the long-lived services finish the work they already accepted and their threads end
// before the process's exit handlers and static destructors run. Main thread, once, after the last
// command was answered (the headless host) or the last window closed.

#include <chrono>
#include <optional>

#include "host/app_handle.h"
#include "semantic/semantic_handle.h"

namespace cairn::app {

// How long quitting (the window's, or a stop signal's) lets the services take to end.
inline constexpr std::chrono::seconds kQuitLimit{5};

// The semantic worker deals with the accepted index changes as `queued` says (what it leaves, the
// intake keeps for the next start), the document worker stops its process; both threads are joined.
// With a `limit` each gets at most that long. False when something did not end in time: the process
// must then end without running its exit handlers.
bool stop_services(const host::AppHandle& app, semantic::QueuedChanges queued,
                   std::optional<std::chrono::milliseconds> limit);

}  // namespace cairn::app
