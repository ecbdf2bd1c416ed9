#pragma once

// The program's command line: what it asks the program to do, and the texts of --help and --version.
// Plain functions; any thread.

#include <string>

namespace cairn::app {

enum class ProgramMode { kWindow, kHeadless, kHelp, kVersion, kUsageError };

// No argument runs the window; one of --headless, --help or --version its mode; anything else is a
// usage error.
ProgramMode read_program_arguments(int argc, const char* const* argv);

// The usage text, for standard output after --help and standard error after a usage error.
std::string usage_text();

// "Cairn Note <version>\n".
std::string version_text();

// The exit status of a command line the program does not take.
inline constexpr int kUsageExitCode = 2;

}  // namespace cairn::app
