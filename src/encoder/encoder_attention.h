#pragma once

// Self-attention of one head over one text of a batch whose texts are packed end to end: each token
// attends only to the tokens of its own text. This is what padding every text to the longest with a
// padding mask computes for the real tokens (a masked score weighs exactly nothing after the softmax),
// without spending work on the padding. Pure; any thread.

#include <cstddef>
#include <vector>

#include "base/result.h"

namespace cairn::encoder {

// A text's rows in the packed matrices.
struct SequenceSpan {
  std::size_t first_row = 0;
  std::size_t length = 0;
};

// The columns of `head` in context = softmax(q k^T / sqrt(head size)) v over the text's rows; q, k, v
// and context are [rows x hidden] with head h in columns [h * head size, (h + 1) * head size).
// `scores` is scratch space, grown as needed. Fails only if oneDNN does.
Result<void> attend_head(const float* q, const float* k, const float* v, const SequenceSpan& text, std::size_t hidden,
                         std::size_t head_size, std::size_t head, float* context, std::vector<float>& scores);

}  // namespace cairn::encoder
