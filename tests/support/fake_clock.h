#pragma once

// FakeClock: a clock that moves only when a test moves it. Safe to read from any thread while
// the test sets or advances it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace cairn::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}

  int64_t now_unix_ms() const override { return unix_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(steady_ticks_.load()));
  }

  // Sets the wall clock only; the monotonic clock never goes back.
  void set_unix_ms(int64_t unix_ms) { unix_ms_.store(unix_ms); }

  // Moves both clocks forward by `step`.
  void advance(std::chrono::steady_clock::duration step) {
    unix_ms_.fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
    steady_ticks_.fetch_add(step.count());
  }

 private:
  std::atomic<int64_t> unix_ms_;
  // Starts well away from zero so that code treating a zero time point as "never" is not fooled.
  std::atomic<std::chrono::steady_clock::rep> steady_ticks_{
      std::chrono::steady_clock::duration(std::chrono::hours(1)).count()};
};

}  // namespace cairn::testing
