// The product for a handful of rows (a search query) against a double-precision product of the
// weights as the model holds them, packed in bands: checked here on the real layer shapes and on the
// odd bands and leftovers the threads hand it, which the small test models do not reach.

#include "encoder/encoder_few_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace cairn::encoder {
namespace {

TEST(FewRowsProduct, AgreesWithAPlainProductAndWritesOnlyItsColumns) {
  if (!few_rows_supported()) GTEST_SKIP() << "this machine has no AVX2 and FMA; the library's product serves";
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> uniform(-1.f, 1.f);
  constexpr float kUntouched = 7.f;
  // Whole products, the narrow bands of many threads (the last one narrower) and columns inside a band.
  const struct {
    std::size_t in, out, band_width, first, count;
  } shapes[] = {
      {384, 384, 384, 0, 384}, {384, 1536, 1536, 0, 1536}, {1536, 384, 384, 0, 384},    {37, 300, 300, 5, 263},
      {20, 280, 280, 16, 259}, {384, 384, 384, 48, 336},   {50, 264, 264, 0, 264},      {40, 272, 272, 8, 264},
      {384, 384, 48, 48, 48},  {1536, 384, 48, 336, 48},   {384, 1536, 192, 1344, 192}, {37, 300, 112, 224, 76},
      {20, 40, 16, 32, 8},     {384, 384, 192, 200, 100},
  };
  for (const auto& s : shapes) {
    for (const std::size_t rows : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{10}, kFewRowsMax}) {
      SCOPED_TRACE(std::to_string(s.in) + "x" + std::to_string(s.out) + " in bands of " + std::to_string(s.band_width) +
                   ", columns " + std::to_string(s.first) + "+" + std::to_string(s.count) + ", " +
                   std::to_string(rows) + " rows");
      // W as the model holds it, [out x in].
      std::vector<float> weight(s.out * s.in), bias(s.out), x(rows * s.in), y(rows * s.out, kUntouched);
      for (auto* values : {&weight, &bias, &x}) {
        for (float& value : *values) value = uniform(generator);
      }
      std::vector<float> packed(s.out * s.in);
      pack_weights(weight.data(), s.out, s.in, s.band_width, packed.data());
      multiply_few_rows({packed.data(), bias.data(), s.out, s.in, s.band_width}, x.data(), rows, y.data(), s.first,
                        s.count);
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
          for (std::size_t i = 0; i < s.in; ++i) expected += double(x[r * s.in + i]) * weight[c * s.in + i];
          worst = std::max(worst, std::fabs(got - expected) / std::sqrt(double(s.in)));
        }
      }
      EXPECT_EQ(written_outside, 0);
      EXPECT_LT(worst, 1e-5);
    }
  }
}

}  // namespace
}  // namespace cairn::encoder
