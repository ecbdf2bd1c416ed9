#pragma once

// The sentence-embedding model as the semantic worker sees it: texts and a batch size go in, one
// vector per text comes out in the order of the texts, or one failure text. A factory creates the model
// with the model cache folder and the longest input in tokens; a load that has to fetch the model's
// files gives up as soon as `stopping` is set, since the program is quitting. Callers check each vector's count and
// normalise it themselves. Used by the semantic worker thread only.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "semantic/vector.h"

namespace cairn::semantic {

inline constexpr std::size_t kMaxInputTokens = 512;

class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  virtual Result<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::size_t batch_size) = 0;
};

class EmbeddingFactory {
 public:
  virtual ~EmbeddingFactory() = default;
  virtual Result<std::unique_ptr<EmbeddingModel>> create(const std::filesystem::path& cache_folder,
                                                         std::size_t max_input_tokens,
                                                         const std::atomic<bool>& stopping) = 0;
};

// Gives the loaded model, loading it on first need, or null when it cannot be had (the caller then goes
// on without vectors).
using ModelProvider = std::function<EmbeddingModel*()>;

}  // namespace cairn::semantic
