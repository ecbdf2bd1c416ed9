// The product for a handful of rows (a search query) against a double-precision product: the test
// models are too small to reach this kernel, so it is checked here on the real layer shapes and on the
// odd bands and leftovers the threads hand it.

#include "encoder/encoder_few_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace cairn::platform {
namespace {

TEST(FewRowsProduct, AgreesWithAPlainProductAndWritesOnlyItsColumns) {
  if (!few_rows_supported()) GTEST_SKIP() << "this machine has no AVX2 and FMA; the library's product serves";
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> uniform(-1.f, 1.f);
  constexpr float kUntouched = 7.f;
  const struct {
    std::size_t in, out, first, count;
  } shapes[] = {
      {384, 384, 0, 384},  {384, 1536, 0, 1536}, {1536, 384, 0, 384}, {37, 300, 5, 263},
      {20, 280, 16, 259},  {384, 384, 48, 336},  {50, 264, 0, 264},   {40, 272, 8, 264},
  };
  for (const auto& s : shapes) {
    for (const std::size_t rows : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{10}, kFewRowsMax}) {
      SCOPED_TRACE(std::to_string(s.in) + "x" + std::to_string(s.out) + " columns " + std::to_string(s.first) + "+" +
                   std::to_string(s.count) + ", " + std::to_string(rows) + " rows");
      std::vector<float> weights(s.in * s.out), bias(s.out), x(rows * s.in), y(rows * s.out, kUntouched);
      for (auto* values : {&weights, &bias, &x}) {
        for (float& value : *values) value = uniform(generator);
      }
      multiply_few_rows({weights.data(), bias.data(), s.out, s.in}, x.data(), rows, y.data(), s.first, s.count);
      double worst = 0;
      int written_outside = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < s.out; ++c) {
          const float got = y[r * s.out + c];
          if (c < s.first || c >= s.first + s.count) {
            written_outside += got != kUntouched ? 1 : 0;
            continue;
          }
          double expected = bias[c];
          for (std::size_t i = 0; i < s.in; ++i) expected += double(x[r * s.in + i]) * weights[i * s.out + c];
          worst = std::max(worst, std::fabs(got - expected) / std::sqrt(double(s.in)));
        }
      }
      EXPECT_EQ(written_outside, 0);
      EXPECT_LT(worst, 1e-5);
    }
  }
}

}  // namespace
}  // namespace cairn::platform
