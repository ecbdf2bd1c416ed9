#pragma once

// The linear layers' product for a handful of rows (a search query), over the same [in, out] weights
// oneDNN reads. The library's kernel is built for tall inputs: with ten rows it spends most of its
// time arranging blocks rather than multiplying, while the product is bound by streaming the weights
// from memory once. This kernel streams them a few weight rows at a time, keeps the sums of a tile in
// registers and sums in the order of the inputs with fused multiply-adds. It needs AVX2 and FMA;
// elsewhere (and for taller inputs) the caller keeps to oneDNN. Pure; any thread.

#include <cstddef>

#include "encoder/encoder_matmul.h"

namespace cairn::platform {

// At most this many rows go through the kernel, and only bands at least this many columns wide: taller
// inputs are the library's, and so are the narrow bands of many threads, where the kernel's short runs
// along each weight row keep the prefetcher from getting ahead and the library measured faster.
inline constexpr std::size_t kFewRowsMax = 16;
inline constexpr std::size_t kFewRowsMinColumns = 256;

// Whether this machine runs the kernel (checked once).
bool few_rows_supported();

// Columns [first, first + count) of y[rows x out] = x[rows x in] W^T + b, as LinearPlans::apply.
void multiply_few_rows(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                       std::size_t count);

}  // namespace cairn::platform
