#pragma once

// One block of memory for all the linear layers' packed matrices, handed out front to back. A query's
// pass streams every matrix from memory once; in small pages that is a page-table walk every 4 KB,
// and the hardware prefetcher stops at each page's end. The block is therefore aligned to the large
// page size and marked for large pages (the kernel gives them where it can; elsewhere the block works
// the same in small pages). Move-only owner; read from any thread once filled. The pass's own buffers
// take their aligned memory from the same allocation, aligned_floats.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace cairn::encoder {

inline constexpr std::size_t kCacheLineBytes = 64;

struct FreeFloats {
  void operator()(float* floats) const { std::free(floats); }
};
using AlignedFloats = std::unique_ptr<float[], FreeFloats>;

// Room for `floats` values, left uninitialised, starting at a multiple of `alignment` bytes (a power of
// two, at least a pointer's size), rounded up to a whole number of those. Throws std::bad_alloc.
AlignedFloats aligned_floats(std::size_t floats, std::size_t alignment);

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
  AlignedFloats block_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace cairn::encoder
