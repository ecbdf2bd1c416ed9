#pragma once

// The shape of a BERT-family sentence encoder, read from the model's `config.json`: sizes, layer-norm
// epsilon and how positions are numbered. The model type decides the numbering: "bert" counts from 0,
// "xlm-roberta" and "roberta" count from the padding index + 1, so their tables carry that many extra
// leading rows. Pure; any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cairn::encoder {

enum class PositionLayout { kFromZero, kAfterPadding };

struct EncoderConfig {
  std::string model_type;
  std::size_t hidden_size = 0;
  std::size_t layer_count = 0;
  std::size_t head_count = 0;
  std::size_t intermediate_size = 0;
  std::size_t max_positions = 0;
  std::size_t type_vocab_size = 0;
  std::size_t vocab_size = 0;
  float layer_norm_eps = 0.0f;
  PositionLayout position_layout = PositionLayout::kFromZero;
  std::size_t pad_token_id = 0;

  std::size_t head_size() const { return hidden_size / head_count; }
  // The position id of a text's first token.
  std::size_t first_position() const { return position_layout == PositionLayout::kFromZero ? 0 : pad_token_id + 1; }
  // The most tokens one text may have, bounded by the position table.
  std::size_t max_tokens() const { return max_positions - first_position(); }
};

// Fails with a text naming the field, e.g. "missing field `hidden_size`",
// "unsupported model type `gpt2`", "`hidden_size` 100 is not a multiple of `num_attention_heads` 12".
Result<EncoderConfig> parse_encoder_config(std::string_view json_text);

// The file's own errors ("could not read the file") or parse_encoder_config's; callers name the file,
// which may be a download's temporary name.
Result<EncoderConfig> read_encoder_config(const std::filesystem::path& path);

}  // namespace cairn::encoder
