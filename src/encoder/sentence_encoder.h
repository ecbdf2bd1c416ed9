#pragma once

// The sentence-embedding model: the tokenizer and the encoder loaded from a model folder (config.json,
// model.safetensors, sentencepiece.bpe.model); texts go in, one mean-pooled vector per text comes out.
// Owns both; embed() keeps no state between calls and may run on any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "encoder/encoder.h"
#include "encoder/sentencepiece_tokenizer.h"

namespace cairn::encoder {

class SentenceEncoder {
 public:
  // Texts are cut to at most `max_input_tokens` tokens, `<s>` and `</s>` included (fewer when the
  // model's position table is shorter). Errors name the file that is at fault, e.g.
  // "model.safetensors: missing tensor `encoder.layer.0.attention.self.query.weight`".
  static Result<SentenceEncoder> load(const std::filesystem::path& folder, std::size_t max_input_tokens);

  // One vector per text, in input order; the texts are run `batch_size` at a time (0 counts as 1).
  Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts, std::size_t batch_size) const;

  std::size_t dimension() const { return encoder_.config().hidden_size; }
  std::size_t max_tokens() const { return max_tokens_; }

 private:
  SentenceEncoder(SentencePieceTokenizer tokenizer, Encoder encoder, std::size_t max_tokens)
      : tokenizer_(std::move(tokenizer)), encoder_(std::move(encoder)), max_tokens_(max_tokens) {}

  SentencePieceTokenizer tokenizer_;
  Encoder encoder_;
  std::size_t max_tokens_;
};

}  // namespace cairn::encoder
