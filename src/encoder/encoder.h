#pragma once

// The BERT-family encoder's forward pass in single precision: embeddings (word + position + token
// type, layer norm), then per layer self-attention, output projection, residual and layer norm, the
// feed-forward with the erf GELU, residual and layer norm, and finally the mean of the token vectors
// of each text. Matrix products go through oneDNN (encoder_matmul.h); every step is spread over the
// encoder's threads. Owns the weights, its threads and the buffers of a pass, which are kept from one
// call to the next (grown to the largest batch seen), so a call neither allocates nor clears them.
// encode() keeps no results between calls and may be called from any thread, one call at a time being
// served.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/fork_join_pool.h"
#include "base/result.h"
#include "encoder/encoder_config.h"
#include "encoder/encoder_matmul.h"
#include "encoder/encoder_weights.h"

namespace cairn::encoder {

using TokenIds = std::vector<std::int32_t>;

struct EncoderOptions {
  // Threads for one encode() call, the caller's included; 0 means one per core.
  std::size_t threads = 0;
};

// The matrices of a pass, kept from one call to the next (defined in encoder.cc).
struct EncoderWorkspace;

class Encoder {
 public:
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  ~Encoder();

  // Fails with the weights' error texts (see EncoderWeights::load) or oneDNN's.
  static Result<Encoder> load(const EncoderConfig& config, const std::filesystem::path& weights_path,
                              const EncoderOptions& options = {});

  const EncoderConfig& config() const { return config_; }

  // One pooled vector of `hidden_size` values per text, in order. A text's ids must be below the
  // vocabulary size and number 1 to config().max_tokens(); else fails with
  // "a text has 600 tokens, more than the 512 the model takes",
  // "token id 300 is outside the vocabulary of 250 ids" or "a text has no tokens" (or, should the
  // oneDNN fail, "a matrix product failed: <reason>").
  Result<std::vector<std::vector<float>>> encode(std::span<const TokenIds> texts) const;

 private:
  Encoder(EncoderConfig config, EncoderWeights weights, std::unique_ptr<ForkJoinPool> threads, LinearPlans plans);

  EncoderConfig config_;
  EncoderWeights weights_;
  std::unique_ptr<ForkJoinPool> threads_;
  LinearPlans plans_;
  std::unique_ptr<EncoderWorkspace> workspace_;
};

}  // namespace cairn::encoder
