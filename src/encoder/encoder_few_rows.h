#pragma once

// The linear layers' product for a handful of rows (a search query), over the same [in, out] weights
// oneDNN reads. The library's kernel is built for tall inputs: with ten rows it spends most of its
// time arranging blocks rather than multiplying, while the product is bound by streaming the weights
// from memory once. This kernel streams a band's block of weights (see pack_weights) a few weight rows
// at a time, keeps the sums of a tile in registers and sums in the order of the inputs with fused
// multiply-adds, so a column's value does not depend on how the columns were split into bands. It needs AVX2 and FMA;
// elsewhere (and for taller inputs) the caller keeps to oneDNN. Pure; any thread.

#include <cstddef>

#include "encoder/encoder_matmul.h"

namespace cairn::encoder {

// At most this many rows go through the kernel; taller inputs are the library's.
inline constexpr std::size_t kFewRowsMax = 16;

// Whether this machine runs the kernel (checked once).
bool few_rows_supported();

// Columns [first, first + count) of y[rows x out] = x[rows x in] W^T + b, as LinearPlans::apply but for
// any columns that lie in one band of the weights.
void multiply_few_rows(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                       std::size_t count);

}  // namespace cairn::encoder
