#pragma once

// Vectors for the scans' bit-for-bit checks.

#include <cmath>
#include <random>

#include "semantic/vector.h"

namespace cairn::semantic::testing {

// Values of very different sizes, so that any other order of summation gives other bits.
inline Vector mixed_values(std::mt19937& random) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  Vector values(kEmbeddingDimension);
  for (float& value : values) value = std::ldexp(mantissa(random), exponent(random));
  return values;
}

}  // namespace cairn::semantic::testing
