#include "base/log.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>

namespace cairn {
namespace {

struct LogState {
  std::mutex mutex;
  ScopedLogCapture* capture = nullptr;  // guarded by mutex; the innermost live capture
};

LogState& log_state() {
  // Never destroyed, so threads still running while the process exits can log.
  static LogState* state = new LogState;
  return *state;
}

// One writev call holds the whole line; the loop only continues after a short write or a signal,
// which standard error on a pipe or terminal does not do for lines this short.
void write_line(std::string_view prefix, std::string_view text) {
  char newline = '\n';
  iovec parts[3] = {
      {const_cast<char*>(prefix.data()), prefix.size()},
      {const_cast<char*>(text.data()), text.size()},
      {&newline, 1},
  };
  iovec* next = parts;
  int count = 3;
  while (count > 0) {
    ssize_t written = writev(STDERR_FILENO, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report that logging failed.
    }
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace

void log_line(std::string_view prefix, std::string_view text) noexcept {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  if (state.capture != nullptr) {
    try {
      std::string line;
      line.reserve(prefix.size() + text.size());
      line.append(prefix).append(text);
      state.capture->lines_.push_back(std::move(line));
    } catch (...) {
      // Out of memory in a test: the line is lost, the caller goes on.
    }
    return;
  }
  write_line(prefix, text);
}

ScopedLogCapture::ScopedLogCapture() {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  outer_ = state.capture;
  state.capture = this;
}

ScopedLogCapture::~ScopedLogCapture() {
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  state.capture = outer_;
}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard lock(log_state().mutex);
  return lines_;
}

}  // namespace cairn
