#pragma once

// Small helpers the benchmarks share for the figures they work out by hand next to Google Benchmark's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace cairn::bench {

inline double elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The middle value, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// For ->Apply(): an optimised build runs `kRounds` rounds of the benchmark, so that its medians come
// from enough of them; the checked build only shows that it runs, and the minimum time on the command
// line decides.
template <benchmark::IterationCount kRounds>
void rounds_when_optimised([[maybe_unused]] benchmark::internal::Benchmark* benchmark) {
#ifdef NDEBUG
  benchmark->Iterations(kRounds);
#endif
}

}  // namespace cairn::bench
