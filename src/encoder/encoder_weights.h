#pragma once

// The weights of a BERT-family encoder, found by name in a safetensors file (with or without a leading
// model prefix such as "bert."), each checked for its element type and its shape against the config.
// The small tensors (biases, norms, position table) are used in place in the memory map; the linear
// layers' matrices are read once with plain reads and kept packed for the matrix product (see
// encoder_matmul.h), so their bytes in the map are never brought in beside the packed copies. The word-embedding table
// (250,002 rows in the real model) is never touched through the map: a page fault may map a whole large page-cache
// folio, so a few scattered rows would make most of the table resident. Its rows are read one by one with plain reads
// instead, so a text brings in just the rows of its tokens. Move-only; read from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "encoder/encoder_config.h"
#include "encoder/encoder_matmul.h"
#include "encoder/encoder_weight_arena.h"
#include "encoder/safetensors_file.h"

namespace cairn::encoder {

struct NormWeights {
  const float* scale = nullptr;
  const float* shift = nullptr;
};

struct LayerWeights {
  LinearWeights query, key, value, attention_output;
  NormWeights attention_norm;
  LinearWeights intermediate, output;
  NormWeights output_norm;
};

class EncoderWeights {
 public:
  // Fails with e.g. "missing tensor `encoder.layer.1.output.dense.bias`",
  // "tensor `embeddings.position_embeddings.weight` has shape [8, 16], expected [514, 16]" or
  // "tensor `pooler.dense.weight` has element type F16, expected F32", or the file's own error. The
  // linear layers are packed in one band of output columns per thread (see Bands) for `threads`.
  static Result<EncoderWeights> load(const EncoderConfig& config, const std::filesystem::path& path,
                                     std::size_t threads);

  // Copies the word-embedding row of `token_id` (below the vocabulary size) into `row`; fails with
  // "could not read the file: <reason>".
  Result<void> copy_word_row(std::int32_t token_id, std::span<float> row) const;

  const float* position_embeddings() const { return position_embeddings_; }
  const float* token_type_embeddings() const { return token_type_embeddings_; }
  const NormWeights& embedding_norm() const { return embedding_norm_; }
  const std::vector<LayerWeights>& layers() const { return layers_; }

 private:
  explicit EncoderWeights(SafetensorsFile file) : file_(std::move(file)) {}

  SafetensorsFile file_;
  const TensorEntry* word_embeddings_ = nullptr;
  std::size_t hidden_size_ = 0;
  const float* position_embeddings_ = nullptr;
  const float* token_type_embeddings_ = nullptr;
  NormWeights embedding_norm_;
  std::vector<LayerWeights> layers_;
  // Aligned copies of the few tensors whose bytes in the file are not aligned for a float.
  std::vector<std::vector<float>> copies_;
  // The linear layers' matrices, packed, four [hidden x hidden] and two [hidden x intermediate] per
  // layer.
  WeightArena packed_;
};

}  // namespace cairn::encoder
