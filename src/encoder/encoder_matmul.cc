#include "encoder/encoder_matmul.h"

#include <omp.h>

#include <algorithm>
#include <dnnl.hpp>
#include <map>
#include <string>
#include <utility>

#include "encoder/encoder_few_rows.h"

namespace cairn::encoder {
namespace {

using dnnl::memory;

// oneDNN splits each call over as many OpenMP threads as the calling thread's setting allows, and
// OpenMP's default is one per core: a pool that would spin beside ours. Each thread that calls the
// library is kept to itself once, before its first call (the setting is per thread).
void keep_to_calling_thread() {
  thread_local const bool kept = [] {
    omp_set_num_threads(1);
    return true;
  }();
  (void)kept;
}

const dnnl::engine& cpu_engine() {
  static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

// CPU streams run each call to its end before returning; one per thread, since a stream is not meant
// to be shared by threads that call at once.
dnnl::stream& thread_stream() {
  thread_local dnnl::stream stream(cpu_engine());
  return stream;
}

memory::dim dim(std::size_t value) { return static_cast<memory::dim>(value); }

// A [rows x columns] block of a row-major matrix with `stride` values from one row to the next.
memory::desc block(memory::dim rows, std::size_t columns, std::size_t stride) {
  return memory::desc({rows, dim(columns)}, memory::data_type::f32, memory::dims{dim(stride), 1});
}

}  // namespace

void pack_weights(const float* weight, std::size_t out, std::size_t in, std::size_t band_width, float* packed) {
  for (std::size_t band_first = 0; band_first < out; band_first += band_width) {
    const std::size_t width = std::min(band_width, out - band_first);
    float* block = packed + band_first * in;
    // In tiles, so that both sides of the transpose stay in cache.
    constexpr std::size_t kTile = 32;
    for (std::size_t o0 = 0; o0 < width; o0 += kTile) {
      for (std::size_t i0 = 0; i0 < in; i0 += kTile) {
        for (std::size_t o = o0; o < std::min(width, o0 + kTile); ++o) {
          for (std::size_t i = i0; i < std::min(in, i0 + kTile); ++i) {
            block[i * width + o] = weight[(band_first + o) * in + i];
          }
        }
      }
    }
  }
}

struct LinearPlans::Plans {
  struct Plan {
    dnnl::matmul product;
    memory::desc weights;
    memory::desc bias;
  };
  std::map<std::pair<std::size_t, std::size_t>, std::map<std::size_t, Plan>> by_shape;  // by (in, out), count
};

LinearPlans::LinearPlans() : plans_(std::make_unique<Plans>()) {}
LinearPlans::~LinearPlans() = default;
LinearPlans::LinearPlans(LinearPlans&&) noexcept = default;
LinearPlans& LinearPlans::operator=(LinearPlans&&) noexcept = default;

Result<void> LinearPlans::add(std::size_t in, std::size_t out, std::size_t count) {
  auto& plans = plans_->by_shape[{in, out}];
  if (plans.contains(count)) return {};
  keep_to_calling_thread();
  try {
    // The rows are left open (a runtime dimension), so one plan serves texts of every length.
    const memory::desc source = block(DNNL_RUNTIME_DIM_VAL, in, in);
    // A band of the weights is a block of its own (see pack_weights).
    const memory::desc weights = block(dim(in), count, count);
    const memory::desc bias = block(1, count, count);
    const memory::desc target = block(DNNL_RUNTIME_DIM_VAL, count, out);
    const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(source, weights, bias, target), cpu_engine());
    plans.emplace(count, Plans::Plan{dnnl::matmul(description), weights, bias});
  } catch (const dnnl::error& error) {
    return Error{std::string("could not plan a matrix product: ") + error.what()};
  }
  return {};
}

Result<void> LinearPlans::apply(const LinearWeights& weights, const float* x, std::size_t rows, float* y,
                                std::size_t first, std::size_t count) const {
  if (rows <= kFewRowsMax && few_rows_supported()) {
    multiply_few_rows(weights, x, rows, y, first, count);
    return {};
  }
  const auto& plan = plans_->by_shape.at({weights.in, weights.out}).at(count);
  keep_to_calling_thread();
  const auto& engine = cpu_engine();
  // The library's memory objects only wrap our buffers; it writes y and reads the rest.
  auto* input = const_cast<float*>(x);
  auto* packed = const_cast<float*>(weights.columns_from(first).data);
  auto* bias = const_cast<float*>(weights.bias + first);
  try {
    plan.product.execute(thread_stream(),
                         {{DNNL_ARG_SRC, memory(block(dim(rows), weights.in, weights.in), engine, input)},
                          {DNNL_ARG_WEIGHTS, memory(plan.weights, engine, packed)},
                          {DNNL_ARG_BIAS, memory(plan.bias, engine, bias)},
                          {DNNL_ARG_DST, memory(block(dim(rows), count, weights.out), engine, y + first)}});
  } catch (const dnnl::error& error) {
    return Error{std::string("a matrix product failed: ") + error.what()};
  }
  return {};
}

Result<void> multiply(std::size_t m, std::size_t n, std::size_t k, float alpha, MatrixView a, MatrixView b,
                      Operand b_operand, float* c, std::size_t c_stride) {
  keep_to_calling_thread();
  const dnnl_status_t status = dnnl_sgemm('N', b_operand == Operand::kTransposed ? 'T' : 'N', dim(m), dim(n), dim(k),
                                          alpha, a.data, dim(a.stride), b.data, dim(b.stride), 0.0f, c, dim(c_stride));
  if (status != dnnl_success) return Error{"a matrix product failed: status " + std::to_string(status)};
  return {};
}

}  // namespace cairn::encoder
