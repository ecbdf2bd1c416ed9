#include "platform/encoder_math.h"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace cairn::platform {

void apply_linear_columns(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                          std::size_t count) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * weights.out + first;
    for (std::size_t c = 0; c < count; ++c) row[c] = weights.bias[first + c];
  }
  // W is [out, in]: the band's rows of W are contiguous.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(rows), static_cast<blasint>(count),
              static_cast<blasint>(weights.in), 1.0f, x, static_cast<blasint>(weights.in),
              weights.weight + first * weights.in, static_cast<blasint>(weights.in), 1.0f, y + first,
              static_cast<blasint>(weights.out));
}

void add_and_normalize(float* x, const float* residual, std::size_t rows, std::size_t size, const NormWeights& norm,
                       float eps) {
  const float count = static_cast<float>(size);
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * size;
    if (residual != nullptr) {
      const float* add = residual + r * size;
      for (std::size_t i = 0; i < size; ++i) row[i] += add[i];
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < size; ++i) sum += row[i];
    const float mean = sum / count;
    float squares = 0.0f;
    for (std::size_t i = 0; i < size; ++i) {
      const float d = row[i] - mean;
      squares += d * d;
    }
    const float inverse = 1.0f / std::sqrt(squares / count + eps);
    for (std::size_t i = 0; i < size; ++i) row[i] = (row[i] - mean) * inverse * norm.scale[i] + norm.shift[i];
  }
}

namespace {

// Four lanes of GCC's generic vectors: the compiler maps them onto whatever vector unit the target
// has, and the same code gives the same results whichever it is.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

Floats splat(float value) { return Floats{} + value; }

Floats clamp(Floats x, float low, float high) {
  x = x < splat(low) ? splat(low) : x;
  return x > splat(high) ? splat(high) : x;
}

// erf within 5e-7 of the exact value: a rational approximation on [-4, 4], beyond which erf is +-1
// in single precision.
Floats erf_lanes(Floats x) {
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
Floats exp_lanes(Floats x) {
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

// Applies `lanes` to values[0, count) four at a time; the last short group goes through a copy.
template <class Lanes>
void map_values(float* values, std::size_t count, Lanes lanes) {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Floats group;
    std::memcpy(&group, values + i, sizeof group);
    group = lanes(group);
    std::memcpy(values + i, &group, sizeof group);
  }
  if (i < count) {
    Floats group{};
    std::memcpy(&group, values + i, (count - i) * sizeof(float));
    group = lanes(group);
    std::memcpy(values + i, &group, (count - i) * sizeof(float));
  }
}

}  // namespace

void gelu_columns(float* x, std::size_t rows, std::size_t stride, std::size_t first, std::size_t count) {
  constexpr float kInverseSqrt2 = 0.70710678118654752440f;
  for (std::size_t r = 0; r < rows; ++r) {
    map_values(x + r * stride + first, count,
               [](Floats v) { return 0.5f * v * (1.0f + erf_lanes(v * kInverseSqrt2)); });
  }
}

void softmax_row(float* row, std::size_t count) {
  const float largest = *std::max_element(row, row + count);
  map_values(row, count, [largest](Floats v) { return exp_lanes(v - largest); });
  float sum = 0.0f;
  for (std::size_t c = 0; c < count; ++c) sum += row[c];
  const float inverse = 1.0f / sum;
  for (std::size_t c = 0; c < count; ++c) row[c] *= inverse;
}

}  // namespace cairn::platform
