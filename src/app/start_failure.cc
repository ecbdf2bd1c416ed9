/*
 * Reports a failed start and ends the process at once, without exit handlers.
 */
#include "app/start_failure.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cairn::app {
namespace {

constexpr int kFailedStartExitCode = 101;

}  // namespace

void fail_start(std::string_view message) {
  // _Exit need not flush stdio buffers, so pending output is flushed first.
  std::fflush(stdout);
  std::string line(message);
  line += '\n';
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(kFailedStartExitCode);
}

}  // namespace cairn::app
