/*
 * Reduces the command line to one ProgramMode by exact comparison and builds the texts for help
 * and version; printing them and choosing the exit status is left to run_app.
 */
#include "app/program_arguments.h"

#include <string_view>

#include "app/app_identity.h"

namespace cairn::app {

ProgramMode read_program_arguments(int argc, const char* const* argv) {
  // Also covers an argc of 0, so that argv[1] is read only when it exists.
  if (argc <= 1) return ProgramMode::kWindow;
  // Options do not combine: `--headless --version` gives an argc of 3 and so a usage error, though
  // each is known alone.
  if (argc > 2) return ProgramMode::kUsageError;
  const std::string_view argument = argv[1];
  if (argument == "--headless") return ProgramMode::kHeadless;
  if (argument == "--help") return ProgramMode::kHelp;
  if (argument == "--version") return ProgramMode::kVersion;
  return ProgramMode::kUsageError;
}

std::string usage_text() {
  return "usage: cairn-note [--headless | --help | --version]\n"
         "\n"
         "Cairn Note, a focused desktop note app. Without arguments it opens its window, titled \"" +
         std::string(kProductName) +
         "\".\n"
         "\n"
         "  --headless  serve the page's commands without a window: one JSON request a line on standard\n"
         "              input, one answer a line on standard output\n"
         "  --help      print this text and exit\n"
         "  --version   print the name and version and exit\n"
         "\n"
         "Exit status: 0 when it ends normally, 1 when the window's display went away, 2 for arguments\n"
         "it does not take, 101 when it could not start.\n";
}

std::string version_text() { return "Cairn Note " + std::string(kAppVersion) + "\n"; }

}  // namespace cairn::app
