#pragma once

// The row-wise steps of the encoder's forward pass on row-major single-precision matrices: a linear
// layer (or a band of its output columns) through the BLAS matrix product, layer normalisation with
// an optional residual, the GELU with erf and the softmax. erf and exp are computed four values at a
// time by our own approximations, within a few units in the last place of the exact values. Pure; any
// thread.

#include <cstddef>

#include "platform/encoder_weights.h"

namespace cairn::platform {

// Columns [first, first + count) of y[rows x out] = x[rows x in] W^T + b.
void apply_linear_columns(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                          std::size_t count);

// x = LayerNorm(x + residual) row by row over `size` values; `residual` may be null.
void add_and_normalize(float* x, const float* residual, std::size_t rows, std::size_t size, const NormWeights& norm,
                       float eps);

// x = x/2 (1 + erf(x / sqrt 2)) for columns [first, first + count) of x[rows x stride].
void gelu_columns(float* x, std::size_t rows, std::size_t stride, std::size_t first, std::size_t count);

// The softmax of a row of `count` scores, in place.
void softmax_row(float* row, std::size_t count);

}  // namespace cairn::platform
