#pragma once

// The signals that ask the process to end (SIGTERM, SIGINT and SIGHUP), turned into a descriptor that
// a host's loop waits on beside its own input. The host then stops the way it stops on its own: it
// takes no further requests, answers those it has taken and lets the services finish the work they
// accepted, so that nothing answered ok is lost to a logout, a service manager or a closed terminal.
//
// The handler does no work: it writes the signal's number to a pipe and puts the default action back
// for all three signals. A second stop signal while the orderly stop runs therefore ends the process
// at once, the way it ends a process that does not catch it (a status of death by that signal).
//
// Installed by the main thread before a host runs; the descriptor may be waited on by any thread.

#include <string>

#include "base/result.h"

namespace cairn::platform {

// Installs the handler of the three stop signals for the life of the process and returns the
// descriptor that becomes readable once one of them arrives. Later calls return the same descriptor.
// Fails with the system's text when the pipe cannot be made.
Result<int> watch_stop_signals();

// After the descriptor became readable: the name of the signal that arrived ("SIGTERM"). Does not block.
std::string take_stop_signal(int fd);

}  // namespace cairn::platform
