/*
 * Scales the scores within the first product, applies the softmax to each row, then writes the
 * second product straight into the head's columns of `context`.
 */
#include "encoder/encoder_attention.h"

#include <cmath>

#include "encoder/encoder_math.h"
#include "encoder/encoder_matmul.h"

namespace cairn::encoder {

Result<void> attend_head(const float* q, const float* k, const float* v, const SequenceSpan& text, std::size_t hidden,
                         std::size_t head_size, std::size_t head, float* context, std::vector<float>& scores) {
  const std::size_t length = text.length;
  // Only ever grows; after a longer text the rows still lie `length` apart.
  if (scores.size() < length * length) scores.resize(length * length);
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_size));
  // With first_row 2, hidden 8, head_size 4 and head 1: 2 * 8 + 4 = 20.
  const std::size_t offset = text.first_row * hidden + head * head_size;
  auto scored = multiply(length, length, head_size, scale, {q + offset, hidden}, {k + offset, hidden},
                         Operand::kTransposed, scores.data(), length);
  if (!scored.has_value()) return scored;
  for (std::size_t r = 0; r < length; ++r) softmax_row(scores.data() + r * length, length);
  return multiply(length, head_size, length, 1.0f, {scores.data(), length}, {v + offset, hidden}, Operand::kAsIs,
                  context + offset, hidden);
}

}  // namespace cairn::encoder
