#pragma once

// How the encoder cuts a matrix product between the threads of its pool. Pure; any thread.

#include <algorithm>
#include <cstddef>

namespace cairn::encoder {

// `total` columns (or rows) split into bands of about equal width for `threads` threads, in multiples
// of 16 so that each band is whole vectors of the products; the last band may be narrower.
struct Bands {
  std::size_t width;
  std::size_t count;
  Bands(std::size_t total, std::size_t threads) {
    width = (total + threads - 1) / threads;
    width = std::min(total, (width + 15) / 16 * 16);
    count = width == 0 ? 0 : (total + width - 1) / width;
  }
  std::size_t first(std::size_t band) const { return band * width; }
  std::size_t size(std::size_t band, std::size_t total) const { return std::min(width, total - band * width); }
};

}  // namespace cairn::encoder
