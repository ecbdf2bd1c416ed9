#pragma once

// Starts the application in its window from the window module the program carries (see
// CMakeLists.txt): the module is written to an anonymous in-memory file and loaded from there.

namespace cairn {

// Does not return: the window runs until it ends the process, and a module that cannot be loaded ends
// it as a failed start.
[[noreturn]] void run_window_module();

}  // namespace cairn
