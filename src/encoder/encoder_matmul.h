#pragma once

// The encoder's matrix products, on oneDNN. A linear layer's weights are prepared once at load as
// [in, out] row-major in bands of output columns, one band per thread, a layout oneDNN's matrix
// product reads without repacking; its products are planned at load for every band the encoder's
// threads take, with the number of rows left open, so a call only binds its buffers. Every product
// runs on the thread that asks for it: the encoder's own threads split the work, and the library never
// starts threads of its own. Read-only after load; any thread.

#include <algorithm>
#include <cstddef>
#include <memory>

#include "base/result.h"

namespace cairn::encoder {

// A row-major matrix inside a wider one: `stride` values from one row to the next.
struct MatrixView {
  const float* data;
  std::size_t stride;
};

// W [out, in] as read from the model, rewritten for the product as [in, out] but stored in bands of
// `band_width` output columns (the last band may be narrower): each band an [in x band width]
// row-major block after the one before. A thread's band of a product is thus one run of memory that
// it streams from front to back. `packed` holds out * in values.
void pack_weights(const float* weight, std::size_t out, std::size_t in, std::size_t band_width, float* packed);

// y = x W^T + b with W packed by pack_weights.
struct LinearWeights {
  const float* packed = nullptr;
  const float* bias = nullptr;
  std::size_t out = 0;
  std::size_t in = 0;
  std::size_t band_width = 0;

  // W^T's column `first` as the top of an [in x columns] matrix: the columns from `first` on that lie
  // in its band.
  MatrixView columns_from(std::size_t first) const {
    const std::size_t band_first = first / band_width * band_width;
    const std::size_t stride = std::min(band_width, out - band_first);
    return {packed + band_first * in + (first - band_first), stride};
  }
};

class LinearPlans {
 public:
  LinearPlans();
  ~LinearPlans();
  LinearPlans(LinearPlans&&) noexcept;
  LinearPlans& operator=(LinearPlans&&) noexcept;

  // Plans the products with `in` inputs writing `count` of `out` columns; fails with the library's
  // text, e.g. "could not plan a matrix product: out of memory".
  Result<void> add(std::size_t in, std::size_t out, std::size_t count);

  // Columns [first, first + count) of y[rows x out] = x[rows x in] W^T + b, which must be one whole band
  // of the weights (see pack_weights); (in, out, count) must have been planned. Fails with
  // "a matrix product failed: <reason>".
  Result<void> apply(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                     std::size_t count) const;

 private:
  struct Plans;  // the library's objects, kept out of this header
  std::unique_ptr<Plans> plans_;
};

enum class Operand { kAsIs, kTransposed };

// c[m x n] = alpha a[m x k] b[k x n], where b is given as [n x k] when `b_operand` is kTransposed; for
// the attention's per-head products. Fails with "a matrix product failed: status <n>".
Result<void> multiply(std::size_t m, std::size_t n, std::size_t k, float alpha, MatrixView a, MatrixView b,
                      Operand b_operand, float* c, std::size_t c_stride);

}  // namespace cairn::encoder
