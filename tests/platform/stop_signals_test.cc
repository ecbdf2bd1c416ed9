// The stop signals: the first one is told on the descriptor and the process goes on; a second one,
// of any of the three, ends the process the way that signal ends it.

#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cstdlib>

namespace cairn::platform {
namespace {

// Run in a child of the test. Each exit code names the step that went wrong; the process must not
// get past the second raise.
[[noreturn]] void raise_twice(int first, const char* first_name, int second) {
  const auto fd = watch_stop_signals();
  if (!fd.has_value()) std::_Exit(1);
  pollfd watched{*fd, POLLIN, 0};
  if (::poll(&watched, 1, 0) != 0) std::_Exit(2);  // nothing told before a signal
  ::raise(first);                                  // handled before raise returns
  if (::poll(&watched, 1, 0) != 1) std::_Exit(3);
  if (take_stop_signal(*fd) != first_name) std::_Exit(4);
  ::raise(second);
  std::_Exit(5);
}

TEST(StopSignals, TheFirstIsToldOnTheDescriptorAndASecondEndsTheProcess) {
  const struct {
    int first;
    const char* first_name;
    int second;
  } cases[] = {
      {SIGTERM, "SIGTERM", SIGTERM},
      {SIGINT, "SIGINT", SIGHUP},
      {SIGHUP, "SIGHUP", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_name);
    EXPECT_EXIT(raise_twice(c.first, c.first_name, c.second), ::testing::KilledBySignal(c.second), "");
  }
}

}  // namespace
}  // namespace cairn::platform
