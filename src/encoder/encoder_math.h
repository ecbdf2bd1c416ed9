#pragma once

// The row-wise steps of the encoder's forward pass on row-major single-precision matrices: layer
// normalisation with an optional residual, the GELU with erf and the softmax. They work eight values
// at a time, and each is compiled for AVX-512, for AVX2 and for the baseline, the widest the machine
// has being picked when the program starts; the same operations in the same order run in each, so the
// results do not depend on the machine. erf and exp are our own approximations, within a few units in
// the last place of the exact values. Pure; any thread.

#include <cstddef>

#include "encoder/encoder_weights.h"

namespace cairn::encoder {

// x = LayerNorm(x + residual) row by row over `size` values; `residual` may be null.
void add_and_normalize(float* x, const float* residual, std::size_t rows, std::size_t size, const NormWeights& norm,
                       float eps);

// x = x/2 (1 + erf(x / sqrt 2)) for columns [first, first + count) of x[rows x stride].
void gelu_columns(float* x, std::size_t rows, std::size_t stride, std::size_t first, std::size_t count);

// The softmax of a row of `count` scores, in place.
void softmax_row(float* row, std::size_t count);

}  // namespace cairn::encoder
