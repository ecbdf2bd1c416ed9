#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace cairn::platform {
namespace {

constexpr std::array kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// Written once, before the handler is installed; read by the handler.
int g_write_end = -1;

void set_stop_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // One stop signal at a time: a second one, of any of the three, waits until the first has put the
  // default action back, and then ends the process.
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Calls that a signal interrupts go on; the hosts learn of the signal from the pipe.
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls: sigaction and write.
void on_stop_signal(int signal) {
  const int saved_errno = errno;
  set_stop_action(SIG_DFL);
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_write_end, &number, 1);
  errno = saved_errno;
}

Result<int> install() {
  int ends[2];
  // Neither end blocks: the handler must never wait, and a host reads only what poll announced.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error{std::string("could not watch the stop signals: ") + os_error_text(errno)};
  }
  g_write_end = ends[1];
  set_stop_action(on_stop_signal);
  return ends[0];
}

}  // namespace

Result<int> watch_stop_signals() {
  static const Result<int> read_end = install();
  return read_end;
}

std::string take_stop_signal(int fd) {
  unsigned char number = 0;
  if (::read(fd, &number, 1) != 1) return "a stop signal";
  const char* name = ::sigabbrev_np(number);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
}

}  // namespace cairn::platform
