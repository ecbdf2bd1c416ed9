#pragma once

// Clock: the one way code reads the time, so that tests can put a settable clock in its place
// and never wait for real time limits. Implementations are safe to call from any thread.

#include <chrono>
#include <cstdint>

namespace cairn {

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time in milliseconds since 1970-01-01 UTC; for stored timestamps.
  virtual int64_t now_unix_ms() const = 0;
  // Monotonic time; for time limits and durations.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The real clock, alive for the whole process.
const Clock& system_clock();

}  // namespace cairn
