/*
 * Allocates aligned blocks of floats and hands out pieces of one block in order by moving an
 * offset forward.
 */
#include "encoder/encoder_weight_arena.h"

#include <sys/mman.h>

#include <cassert>
#include <new>

namespace cairn::encoder {
namespace {

constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
constexpr std::size_t kLineFloats = kCacheLineBytes / sizeof(float);

std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

AlignedFloats aligned_floats(std::size_t floats, std::size_t alignment) {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding.
  AlignedFloats block(static_cast<float*>(std::aligned_alloc(alignment, round_up(floats * sizeof(float), alignment))));
  if (!block) throw std::bad_alloc();
  return block;
}

WeightArena::WeightArena(std::size_t floats) : capacity_(floats) {
  if (floats == 0) return;
  block_ = aligned_floats(floats, kLargePageBytes);
  // Advice only: without large pages the block still works.
  (void)madvise(block_.get(), round_up(floats * sizeof(float), kLargePageBytes), MADV_HUGEPAGE);
}

// With 16 floats to a cache line, 17 floats use up 32, so the next matrix starts on a line again.
// A capacity must therefore be summed from footprints, not from raw sizes.
std::size_t WeightArena::footprint(std::size_t floats) { return round_up(floats, kLineFloats); }

float* WeightArena::take(std::size_t floats) {
  assert(used_ + footprint(floats) <= capacity_);
  float* taken = block_.get() + used_;
  used_ += footprint(floats);
  return taken;
}

}  // namespace cairn::encoder
