#pragma once

// How a start that cannot go on ends: one line on standard error and the exit code of a failed start.

#include <string_view>

namespace cairn::app {

// Writes the message and ends the process with the exit code of a failed start.
[[noreturn]] void fail_start(std::string_view message);

}  // namespace cairn::app
