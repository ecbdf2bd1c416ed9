#include "encoder/encoder_few_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace cairn::encoder {
namespace {

#define CAIRN_AVX2_FMA __attribute__((target("avx2,fma")))

constexpr std::size_t kLanes = 8;
// Weight rows taken per sweep across the band. Each sweep reads a few whole rows of the band's block
// front to back, which the prefetcher follows, rather than walking one strip of columns down all the
// rows; the sums go back to y between sweeps (y stays in the cache: at most 16 rows).
constexpr std::size_t kDepth = 16;
// How far ahead the weights are fetched: at least the next sweep, and for a narrow band (a short
// stride) as many rows as make up about this many bytes, so that enough fetches are in flight to keep
// the thread's share of the memory bandwidth busy.
constexpr std::size_t kPrefetchBytes = std::size_t{12} * 1024;

// One call's operands, each pointing at the band's first column.
struct Band {
  MatrixView weights;  // [in x columns]
  const float* bias;
  const float* x;  // [rows x in]
  std::size_t in;
  float* y;  // [rows x out]
  std::size_t out;
};

struct Sweep {
  std::size_t first_input;  // weight rows [first_input, first_input + inputs)
  std::size_t inputs;
};

// kRows rows times kVectors * 8 columns starting at the band's column `column`, over one sweep's weight
// rows: the sums stay in registers (the fixed loops fully unrolled, or they would live on the stack) and
// each weight loaded feeds kRows products. `b` by value: the stores to y could otherwise alias its
// fields.
template <std::size_t kRows, std::size_t kVectors>
CAIRN_AVX2_FMA inline void tile(Band b, std::size_t column, Sweep sweep) {
  __m256 sums[kRows][kVectors];
#pragma GCC unroll 16
  for (std::size_t r = 0; r < kRows; ++r) {
#pragma GCC unroll 16
    for (std::size_t v = 0; v < kVectors; ++v) {
      sums[r][v] = _mm256_loadu_ps(sweep.first_input == 0 ? b.bias + column + v * kLanes
                                                          : b.y + r * b.out + column + v * kLanes);
    }
  }
  const std::size_t stride = b.weights.stride;
  const std::size_t ahead = std::max(kDepth, kPrefetchBytes / sizeof(float) / stride);
  const float* weight_row = b.weights.data + sweep.first_input * stride + column;
  for (std::size_t i = sweep.first_input; i < sweep.first_input + sweep.inputs; ++i, weight_row += stride) {
    // The same strip some sweeps on: the hardware prefetcher does not follow a stride this long in
    // time for it.
    if (i + ahead < b.in) _mm_prefetch(reinterpret_cast<const char*>(weight_row + ahead * stride), _MM_HINT_T0);
    __m256 weights[kVectors];
#pragma GCC unroll 16
    for (std::size_t v = 0; v < kVectors; ++v) weights[v] = _mm256_loadu_ps(weight_row + v * kLanes);
#pragma GCC unroll 16
    for (std::size_t r = 0; r < kRows; ++r) {
      const __m256 input = _mm256_broadcast_ss(b.x + r * b.in + i);
#pragma GCC unroll 16
      for (std::size_t v = 0; v < kVectors; ++v) sums[r][v] = _mm256_fmadd_ps(input, weights[v], sums[r][v]);
    }
  }
#pragma GCC unroll 16
  for (std::size_t r = 0; r < kRows; ++r) {
#pragma GCC unroll 16
    for (std::size_t v = 0; v < kVectors; ++v) _mm256_storeu_ps(b.y + r * b.out + column + v * kLanes, sums[r][v]);
  }
}

// The last `rows` (< kGroup) rows, with as many sums as they need.
template <std::size_t kRows, std::size_t kVectors>
CAIRN_AVX2_FMA void leftover_rows(const Band& b, std::size_t rows, std::size_t column, Sweep sweep) {
  if constexpr (kRows > 0) {
    if (rows == kRows) {
      tile<kRows, kVectors>(b, column, sweep);
    } else {
      leftover_rows<kRows - 1, kVectors>(b, rows, column, sweep);
    }
  }
}

// The rows in groups the registers hold: six rows of sixteen columns is twelve sums, leaving room for
// the two vectors of weights and the broadcast input; the last eight columns of a band use the same
// groups.
template <std::size_t kVectors>
CAIRN_AVX2_FMA void strip(const Band& b, std::size_t rows, std::size_t column, Sweep sweep) {
  constexpr std::size_t kGroup = 6;
  std::size_t r = 0;
  for (; r + kGroup <= rows; r += kGroup) {
    tile<kGroup, kVectors>({b.weights, b.bias, b.x + r * b.in, b.in, b.y + r * b.out, b.out}, column, sweep);
  }
  leftover_rows<kGroup - 1, kVectors>({b.weights, b.bias, b.x + r * b.in, b.in, b.y + r * b.out, b.out}, rows - r,
                                      column, sweep);
}

CAIRN_AVX2_FMA void multiply_avx2(const Band& b, std::size_t rows, std::size_t count) {
  const std::size_t vector_end = count / kLanes * kLanes;
  for (std::size_t i = 0; i < b.in; i += kDepth) {
    const Sweep sweep{i, std::min(kDepth, b.in - i)};
    std::size_t column = 0;
    for (; column + 2 * kLanes <= vector_end; column += 2 * kLanes) strip<2>(b, rows, column, sweep);
    if (column < vector_end) strip<1>(b, rows, column, sweep);
  }
  // Columns past the last whole vector, one at a time.
  for (std::size_t column = vector_end; column < count; ++column) {
    for (std::size_t r = 0; r < rows; ++r) {
      float sum = b.bias[column];
      for (std::size_t i = 0; i < b.in; ++i) {
        sum = std::fma(b.x[r * b.in + i], b.weights.data[i * b.weights.stride + column], sum);
      }
      b.y[r * b.out + column] = sum;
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
  multiply_avx2({weights.columns_from(first), weights.bias + first, x, weights.in, y + first, weights.out}, rows,
                count);
}

}  // namespace cairn::encoder
