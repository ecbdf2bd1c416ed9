#include "encoder/encoder_few_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace cairn::platform {
namespace {

#define CAIRN_AVX2_FMA __attribute__((target("avx2,fma")))

constexpr std::size_t kLanes = 8;
// Weight rows taken per sweep across the band. The band's columns of one weight row lie a whole
// weight row apart from the next, and with rows 6 KB apart a column strip maps onto a handful of
// cache sets: walking a strip down all rows misses on nearly every load. A sweep instead reads a few
// whole weight rows front to back, which the prefetcher follows, and the sums go back to y between
// sweeps (y stays in the L2 cache: at most 16 rows).
constexpr std::size_t kDepth = 16;

struct Sweep {
  std::size_t first_input;  // weight rows [first_input, first_input + inputs)
  std::size_t inputs;
};

// kRows rows times kVectors * 8 columns starting at `column`, over one sweep's weight rows: the sums
// stay in registers (the fixed loops fully unrolled, or they would live on the stack) and each weight
// loaded feeds kRows products. `w` by value: the stores to y could otherwise alias its fields.
template <std::size_t kRows, std::size_t kVectors>
CAIRN_AVX2_FMA inline void tile(LinearWeights w, const float* x, float* y, std::size_t column, Sweep sweep) {
  __m256 sums[kRows][kVectors];
#pragma GCC unroll 16
  for (std::size_t r = 0; r < kRows; ++r) {
#pragma GCC unroll 16
    for (std::size_t v = 0; v < kVectors; ++v) {
      sums[r][v] =
          _mm256_loadu_ps(sweep.first_input == 0 ? w.bias + column + v * kLanes : y + r * w.out + column + v * kLanes);
    }
  }
  const float* weight_row = w.packed + sweep.first_input * w.out + column;
  for (std::size_t i = sweep.first_input; i < sweep.first_input + sweep.inputs; ++i, weight_row += w.out) {
    // The same strip of the next sweep: the hardware prefetcher does not follow a stride this long
    // in time for it.
    if (i + kDepth < w.in) _mm_prefetch(reinterpret_cast<const char*>(weight_row + kDepth * w.out), _MM_HINT_T0);
    __m256 weights[kVectors];
#pragma GCC unroll 16
    for (std::size_t v = 0; v < kVectors; ++v) weights[v] = _mm256_loadu_ps(weight_row + v * kLanes);
#pragma GCC unroll 16
    for (std::size_t r = 0; r < kRows; ++r) {
      const __m256 input = _mm256_broadcast_ss(x + r * w.in + i);
#pragma GCC unroll 16
      for (std::size_t v = 0; v < kVectors; ++v) sums[r][v] = _mm256_fmadd_ps(input, weights[v], sums[r][v]);
    }
  }
#pragma GCC unroll 16
  for (std::size_t r = 0; r < kRows; ++r) {
#pragma GCC unroll 16
    for (std::size_t v = 0; v < kVectors; ++v) _mm256_storeu_ps(y + r * w.out + column + v * kLanes, sums[r][v]);
  }
}

// The last `rows` (< kGroup) rows, with as many sums as they need.
template <std::size_t kRows, std::size_t kVectors>
CAIRN_AVX2_FMA void leftover_rows(const LinearWeights& w, const float* x, std::size_t rows, float* y,
                                  std::size_t column, Sweep sweep) {
  if constexpr (kRows > 0) {
    if (rows == kRows) {
      tile<kRows, kVectors>(w, x, y, column, sweep);
    } else {
      leftover_rows<kRows - 1, kVectors>(w, x, rows, y, column, sweep);
    }
  }
}

// The rows in groups the registers hold: six rows of sixteen columns is twelve sums, leaving room for
// the two vectors of weights and the broadcast input; the last eight columns of a band use the same
// groups.
template <std::size_t kVectors>
CAIRN_AVX2_FMA void strip(const LinearWeights& w, const float* x, std::size_t rows, float* y, std::size_t column,
                          Sweep sweep) {
  constexpr std::size_t kGroup = 6;
  std::size_t r = 0;
  for (; r + kGroup <= rows; r += kGroup) tile<kGroup, kVectors>(w, x + r * w.in, y + r * w.out, column, sweep);
  leftover_rows<kGroup - 1, kVectors>(w, x + r * w.in, rows - r, y + r * w.out, column, sweep);
}

CAIRN_AVX2_FMA void multiply_avx2(const LinearWeights& w, const float* x, std::size_t rows, float* y, std::size_t first,
                                  std::size_t count) {
  const std::size_t end = first + count;
  const std::size_t vector_end = first + count / kLanes * kLanes;
  for (std::size_t i = 0; i < w.in; i += kDepth) {
    const Sweep sweep{i, std::min(kDepth, w.in - i)};
    std::size_t column = first;
    for (; column + 2 * kLanes <= vector_end; column += 2 * kLanes) strip<2>(w, x, rows, y, column, sweep);
    if (column < vector_end) strip<1>(w, x, rows, y, column, sweep);
  }
  // Columns past the last whole vector, one at a time.
  for (std::size_t column = vector_end; column < end; ++column) {
    for (std::size_t r = 0; r < rows; ++r) {
      float sum = w.bias[column];
      for (std::size_t i = 0; i < w.in; ++i) sum = std::fma(x[r * w.in + i], w.packed[i * w.out + column], sum);
      y[r * w.out + column] = sum;
    }
  }
}

}  // namespace

bool few_rows_supported() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

void multiply_few_rows(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                       std::size_t count) {
  multiply_avx2(weights, x, rows, y, first, count);
}

}  // namespace cairn::platform
