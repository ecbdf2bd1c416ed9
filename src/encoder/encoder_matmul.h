#pragma once

// The encoder's matrix products, on oneDNN. A linear layer's weights are prepared once at load as
// [in, out] row-major, the layout oneDNN's matrix product reads without repacking; its products are
// planned at load for every band of output columns the encoder's threads take, with the number of rows
// left open, so a call only binds its buffers. Every product runs on the thread that asks for it: the
// encoder's own threads split the work, and the library never starts threads of its own. Read-only
// after load; any thread.

#include <cstddef>
#include <memory>

#include "base/result.h"

namespace cairn::platform {

// W [out, in] as read from the model, rewritten as [in, out] into `packed` (out * in values).
void pack_weights(const float* weight, std::size_t out, std::size_t in, float* packed);

// y = x W^T + b with W packed by pack_weights.
struct LinearWeights {
  const float* packed = nullptr;
  const float* bias = nullptr;
  std::size_t out = 0;
  std::size_t in = 0;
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

  // Columns [first, first + count) of y[rows x out] = x[rows x in] W^T + b; (in, out, count) must have
  // been planned. Fails with "a matrix product failed: <reason>".
  Result<void> apply(const LinearWeights& weights, const float* x, std::size_t rows, float* y, std::size_t first,
                     std::size_t count) const;

 private:
  struct Plans;  // the library's objects, kept out of this header
  std::unique_ptr<Plans> plans_;
};

// A row-major matrix inside a wider one: `stride` values from one row to the next.
struct MatrixView {
  const float* data;
  std::size_t stride;
};

enum class Operand { kAsIs, kTransposed };

// c[m x n] = alpha a[m x k] b[k x n], where b is given as [n x k] when `b_operand` is kTransposed; for
// the attention's per-head products. Fails with "a matrix product failed: status <n>".
Result<void> multiply(std::size_t m, std::size_t n, std::size_t k, float alpha, MatrixView a, MatrixView b,
                      Operand b_operand, float* c, std::size_t c_stride);

}  // namespace cairn::platform
