#include "encoder/encoder_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// The lane helpers below take and return 32-byte vectors; they are always inlined into the functions
// compiled per instruction set, so no call ever passes such a vector and the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// One copy of each step per instruction set, chosen once at start-up by the loader. Sanitizer builds
// keep the single baseline copy: the sanitizers' instrumentation and the per-target copies do not mix
// well, and the numbers are the same either way.
#if defined(__SANITIZE_ADDRESS__)
#define CAIRN_WIDEST_VECTORS
#else
#define CAIRN_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

#define CAIRN_LANES [[gnu::always_inline]] inline

namespace cairn::encoder {
namespace {

// Eight lanes of GCC's generic vectors: the compiler maps them onto whatever vector unit each copy
// targets (one AVX2 or AVX-512 register, two SSE ones), and the same code gives the same results
// whichever it is. Vectors wider than the registers only spill: sixteen lanes made the AVX2 softmax
// slower than eight.
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

CAIRN_LANES Floats splat(float value) { return Floats{} + value; }

CAIRN_LANES Floats load(const float* values) {
  Floats group;
  std::memcpy(&group, values, sizeof group);
  return group;
}

CAIRN_LANES void store(float* values, Floats group) { std::memcpy(values, &group, sizeof group); }

// The first `count` (< kLanes) values, the other lanes `fill`.
CAIRN_LANES Floats load_part(const float* values, std::size_t count, float fill) {
  Floats group = splat(fill);
  for (std::size_t i = 0; i < count; ++i) group[i] = values[i];
  return group;
}

CAIRN_LANES void store_part(float* values, std::size_t count, Floats group) {
  for (std::size_t i = 0; i < count; ++i) values[i] = group[i];
}

CAIRN_LANES Floats clamp(Floats x, float low, float high) {
  x = x < splat(low) ? splat(low) : x;
  return x > splat(high) ? splat(high) : x;
}

// The lanes' sum, added in a fixed order whatever the vector unit.
CAIRN_LANES float lane_sum(Floats x) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < kLanes; ++i) sum += x[i];
  return sum;
}

// erf within 5e-7 of the exact value: a rational approximation on [-4, 4], beyond which erf is +-1
// in single precision.
CAIRN_LANES Floats erf_lanes(Floats x) {
  const Floats z = clamp(x, -4.0f, 4.0f);
  const Floats z2 = z * z;
  Floats p = splat(-2.72614225801306e-10f);
  p = p * z2 + 2.77068142495902e-08f;
  p = p * z2 + -2.10102402082508e-06f;
  p = p * z2 + -5.69250639462346e-05f;
  p = p * z2 + -7.34990630326855e-04f;
  p = p * z2 + -2.95459980854025e-03f;
  p = p * z2 + -1.60960333262415e-02f;
  Floats q = splat(-1.45660718464996e-05f);
  q = q * z2 + -2.13374055278905e-04f;
  q = q * z2 + -1.68282697438203e-03f;
  q = q * z2 + -7.37332916720468e-03f;
  q = q * z2 + -1.42647390514189e-02f;
  return z * p / q;
}

// e^x within 2e-7 relative for x in [-87, 88], 0 below: e^x = 2^n e^r with n = round(x / ln 2), e^r by
// its Taylor polynomial.
CAIRN_LANES Floats exp_lanes(Floats x) {
  const Floats clamped = clamp(x, -87.0f, 88.0f);
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  const Floats n = (clamped * 1.44269504088896341f + kRound) - kRound;
  const Floats r = (clamped - n * 0.693145751953125f) - n * 1.428606765330187045e-06f;
  Floats p = splat(1.0f / 5040.0f);
  p = p * r + 1.0f / 720.0f;
  p = p * r + 1.0f / 120.0f;
  p = p * r + 1.0f / 24.0f;
  p = p * r + 1.0f / 6.0f;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  const Ints exponent = (__builtin_convertvector(n, Ints) + 127) << 23;
  const Floats result = p * std::bit_cast<Floats>(exponent);
  return x < splat(-87.0f) ? splat(0.0f) : result;
}

CAIRN_LANES Floats gelu_lanes(Floats v) {
  constexpr float kInverseSqrt2 = 0.70710678118654752440f;
  return 0.5f * v * (1.0f + erf_lanes(v * kInverseSqrt2));
}

}  // namespace

CAIRN_WIDEST_VECTORS
void add_and_normalize(float* x, const float* residual, std::size_t rows, std::size_t size, const NormWeights& norm,
                       float eps) {
  const float count = static_cast<float>(size);
  const std::size_t whole = size - size % kLanes;
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * size;
    if (residual != nullptr) {
      const float* add = residual + r * size;
      for (std::size_t i = 0; i < whole; i += kLanes) store(row + i, load(row + i) + load(add + i));
      for (std::size_t i = whole; i < size; ++i) row[i] += add[i];
    }
    // A running sum per lane, the lanes then added together in lane order.
    Floats sums{};
    for (std::size_t i = 0; i < whole; i += kLanes) sums += load(row + i);
    float sum = lane_sum(sums);
    for (std::size_t i = whole; i < size; ++i) sum += row[i];
    const float mean = sum / count;
    Floats squares{};
    for (std::size_t i = 0; i < whole; i += kLanes) {
      const Floats d = load(row + i) - mean;
      squares += d * d;
    }
    float square_sum = lane_sum(squares);
    for (std::size_t i = whole; i < size; ++i) {
      const float d = row[i] - mean;
      square_sum += d * d;
    }
    const float inverse = 1.0f / std::sqrt(square_sum / count + eps);
    for (std::size_t i = 0; i < whole; i += kLanes) {
      store(row + i, (load(row + i) - mean) * inverse * load(norm.scale + i) + load(norm.shift + i));
    }
    for (std::size_t i = whole; i < size; ++i) row[i] = (row[i] - mean) * inverse * norm.scale[i] + norm.shift[i];
  }
}

CAIRN_WIDEST_VECTORS
void gelu_columns(float* x, std::size_t rows, std::size_t stride, std::size_t first, std::size_t count) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* values = x + r * stride + first;
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) store(values + i, gelu_lanes(load(values + i)));
    if (i < count) store_part(values + i, count - i, gelu_lanes(load_part(values + i, count - i, 0.0f)));
  }
}

CAIRN_WIDEST_VECTORS
void softmax_row(float* row, std::size_t count) {
  const std::size_t whole = count - count % kLanes;
  Floats maxima = splat(row[0]);
  for (std::size_t c = 0; c < whole; c += kLanes) {
    const Floats v = load(row + c);
    maxima = v > maxima ? v : maxima;
  }
  float largest = row[0];
  for (std::size_t i = 0; i < kLanes; ++i) largest = maxima[i] > largest ? maxima[i] : largest;
  for (std::size_t c = whole; c < count; ++c) largest = row[c] > largest ? row[c] : largest;
  // The lanes past the end of a short last group are -infinity, whose e^x is 0: they add nothing.
  Floats sums{};
  for (std::size_t c = 0; c < whole; c += kLanes) {
    const Floats e = exp_lanes(load(row + c) - largest);
    store(row + c, e);
    sums += e;
  }
  if (whole < count) {
    const Floats e = exp_lanes(load_part(row + whole, count - whole, -INFINITY) - largest);
    store_part(row + whole, count - whole, e);
    sums += e;
  }
  const float inverse = 1.0f / lane_sum(sums);
  for (std::size_t c = 0; c < whole; c += kLanes) store(row + c, load(row + c) * inverse);
  for (std::size_t c = whole; c < count; ++c) row[c] *= inverse;
}

}  // namespace cairn::encoder
