#pragma once

// The process log: single English lines on standard error, each starting with a bracketed prefix
// that names the part of the system speaking. Any thread may log; lines never interleave.
// Secrets are never passed here.

#include <string>
#include <string_view>
#include <vector>

namespace cairn {

inline constexpr std::string_view kShellLog = "[Cairn] ";
inline constexpr std::string_view kSemanticLog = "[Cairn semantic] ";

// Writes prefix + text + "\n" to standard error in one system call under a process-wide lock, or
// hands the line to the innermost live ScopedLogCapture. Never throws.
void log_line(std::string_view prefix, std::string_view text) noexcept;

// For tests: while alive, every logged line (prefix + text, without the newline) goes into this
// capture instead of standard error, from whichever thread logs it. Captures nest; the innermost
// one takes the lines and the outer one takes over again when it goes. Create and destroy on one
// thread, in nested order.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // The lines captured so far, oldest first.
  std::vector<std::string> lines() const;

 private:
  friend void log_line(std::string_view prefix, std::string_view text) noexcept;

  ScopedLogCapture* outer_;         // set once, read under the log lock
  std::vector<std::string> lines_;  // guarded by the log lock in log.cc
};

}  // namespace cairn
