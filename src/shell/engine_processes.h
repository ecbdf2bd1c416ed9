#pragma once

// WebKitGTK's own processes (its web and network processes), which it starts as children of
// this process. Before the process image is replaced they must be gone: the new image would know
// nothing of them and leave them unreaped. Main thread, after the engine's last context was released.

#include <chrono>

namespace cairn::shell {

// Runs the main loop until the engine has ended its processes and the loop has reaped them (the
// engine ends them itself once its context is gone, its storage written out), at most `limit`; then
// kills and reaps whatever of them is left.
void end_engine_processes(std::chrono::milliseconds limit);

}  // namespace cairn::shell
