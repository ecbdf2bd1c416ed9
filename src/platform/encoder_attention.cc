/*
 * Computes one attention head for one text: scaled query-key products, a softmax over each row,
 * then the weighted sum of the value rows.
 */
#include "platform/encoder_attention.h"

#include <cblas.h>

#include <cmath>

#include "platform/encoder_math.h"

namespace cairn::platform {

void attend_head(const float* q, const float* k, const float* v, const SequenceSpan& text, std::size_t hidden,
                 std::size_t head_size, std::size_t head, float* context, std::vector<float>& scores) {
  const std::size_t length = text.length;
  // The buffer may be larger than needed: rows are packed by length, and the zero beta overwrites
  // old scores.
  if (scores.size() < length * length) scores.resize(length * length);
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_size));
  // With hidden 384 and head_size 32, head 2 of a text at row 3 starts at 1216.
  const std::size_t offset = text.first_row * hidden + head * head_size;
  const auto n = static_cast<blasint>(length);
  const auto d = static_cast<blasint>(head_size);
  const auto ld = static_cast<blasint>(hidden);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, d, scale, q + offset, ld, k + offset, ld, 0.0f,
              scores.data(), n);
  for (std::size_t r = 0; r < length; ++r) softmax_row(scores.data() + r * length, length);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, d, n, 1.0f, scores.data(), n, v + offset, ld, 0.0f,
              context + offset, ld);
}

}  // namespace cairn::platform
