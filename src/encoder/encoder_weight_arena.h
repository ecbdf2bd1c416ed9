#pragma once

// One block of memory for all the linear layers' packed matrices, handed out front to back. A query's
// pass streams every matrix from memory once; in small pages that is a page-table walk every 4 KB,
// and the hardware prefetcher stops at each page's end. The block is therefore aligned to the large
// page size and marked for large pages (the kernel gives them where it can; elsewhere the block works
// the same in small pages). Move-only owner; read from any thread once filled.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace cairn::platform {

class WeightArena {
 public:
  WeightArena() = default;
  // Room for `floats` values in all, taken in matrices by take().
  explicit WeightArena(std::size_t floats);

  // The next `floats` values, left uninitialised; starts on a cache line. The sum of all takes must
  // fit in what was reserved.
  float* take(std::size_t floats);

  // What take() uses of the block for a matrix of `floats` values.
  static std::size_t footprint(std::size_t floats);

 private:
  struct Free {
    void operator()(float* block) const { std::free(block); }
  };
  std::unique_ptr<float[], Free> block_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace cairn::platform
