// The encoder's own erf and exp (inside the GELU and the softmax) against the exact functions in double
// precision.

#include "encoder/encoder_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace cairn::encoder {
namespace {

TEST(EncoderMath, GeluStaysCloseToTheExactValue) {
  // Every value from -8 to 8 in steps of 2^-10, in one band of a wider matrix: the columns outside
  // the band stay as they were.
  std::vector<float> values;
  for (int i = -8 * 1024; i <= 8 * 1024; ++i) values.push_back(static_cast<float>(i) / 1024.0f);
  const std::size_t rows = values.size() / 3, stride = 3;
  std::vector<float> x = values;
  gelu_columns(x.data(), rows, stride, 1, 1);
  for (std::size_t i = 0; i < rows * stride; ++i) {
    const double v = values[i];
    const double exact = i % stride == 1 ? 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))) : v;
    // The erf is good to 5e-7, and the GELU scales its error by |x| / 2; a float result of an exact erf
    // is itself off by up to |x| * 3e-8 where 1 + erf is tiny.
    ASSERT_NEAR(x[i], exact, std::max(std::fabs(v), 1.0) * 3e-7) << "at " << v;
  }
}

TEST(EncoderMath, SoftmaxMatchesTheExactOneAndWeighsFarOffScoresAtZero) {
  struct {
    const char* name;
    std::vector<float> scores;
  } const cases[] = {
      {"ordinary scores", {1.0f, 2.0f, 3.0f, 0.5f, -2.0f, 7.25f, 8.0f}},
      {"one score far below the rest", {0.0f, -200.0f, 1.0f, 2.0f, 3.0f}},
      {"large equal scores", {80.0f, 80.0f, 80.0f}},
      {"a single score", {-5.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> row = c.scores;
    softmax_row(row.data(), row.size());
    double largest = c.scores[0];
    for (const float s : c.scores) largest = std::max(largest, static_cast<double>(s));
    double sum = 0;
    for (const float s : c.scores) sum += std::exp(s - largest);
    for (std::size_t i = 0; i < row.size(); ++i) {
      EXPECT_NEAR(row[i], std::exp(c.scores[i] - largest) / sum, 1e-7) << "score " << i;
    }
  }
}

}  // namespace
}  // namespace cairn::encoder
