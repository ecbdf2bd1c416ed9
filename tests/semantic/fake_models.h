#pragma once

// Embedding models for tests. The hashing model gives texts that share words a high cosine; the others
// stand for the ways a real model fails or behaves.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "semantic/embedding_model.h"

namespace cairn::semantic::testing {

// Every word adds ±1 in one dimension chosen by its hash; one dimension always gets a little, so no text
// gives a zero vector. Not normalised: the callers do that.
inline Vector hashing_vector(std::string_view text, std::size_t dimension = kEmbeddingDimension) {
  Vector vector(dimension, 0.0f);
  vector[dimension - 1] = 0.01f;
  const std::string lowered = to_lower(text);
  for (const auto word : split_white_space(lowered)) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : word) hash = (hash ^ c) * 1099511628211ull;
    vector[hash % (dimension - 1)] += (hash >> 63) != 0 ? -1.0f : 1.0f;
  }
  return vector;
}

// What the factory and its models have been asked, shared with the test.
struct ModelCalls {
  std::atomic<int> loads = 0;
  std::atomic<int> embeds = 0;
  std::mutex mutex;
  std::vector<std::size_t> batch_sizes;         // guarded by mutex
  std::vector<std::vector<std::string>> texts;  // guarded by mutex
};

using EmbedFunction = std::function<Result<std::vector<Vector>>(const std::vector<std::string>&)>;

inline Result<std::vector<Vector>> embed_by_hashing(const std::vector<std::string>& texts) {
  std::vector<Vector> vectors;
  for (const auto& text : texts) vectors.push_back(hashing_vector(text));
  return vectors;
}

class FakeModel final : public EmbeddingModel {
 public:
  FakeModel(std::shared_ptr<ModelCalls> calls, EmbedFunction embed)
      : calls_(std::move(calls)), embed_(std::move(embed)) {}
  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::size_t batch_size) override {
    ++calls_->embeds;
    {
      std::lock_guard lock(calls_->mutex);
      calls_->batch_sizes.push_back(batch_size);
      calls_->texts.push_back(texts);
    }
    return embed_(texts);
  }

 private:
  std::shared_ptr<ModelCalls> calls_;
  EmbedFunction embed_;
};

// Creates FakeModels with `embed`, or fails with `load_failure` when it is set. A load may be held
// until release_load() for tests that look at the "loading" state.
class FakeFactory final : public EmbeddingFactory {
 public:
  explicit FakeFactory(EmbedFunction embed = embed_by_hashing, std::optional<std::string> load_failure = {})
      : embed_(std::move(embed)), load_failure_(std::move(load_failure)) {}

  Result<std::unique_ptr<EmbeddingModel>> create(const std::filesystem::path&, std::size_t max_tokens,
                                                 const std::atomic<bool>& stopping) override {
    ++calls->loads;
    max_input_tokens = max_tokens;
    {
      std::unique_lock lock(mutex_);
      loading_ = true;
      changed_.notify_all();
      // A held load ends as a download does when the program quits.
      while (hold_ && !stopping.load()) changed_.wait_for(lock, std::chrono::milliseconds(5));
      loading_ = false;
    }
    if (stopping.load() && hold_) return Error{"Operation was aborted by an application callback"};
    if (load_failure_.has_value()) return Error{*load_failure_};
    return std::unique_ptr<EmbeddingModel>(new FakeModel(calls, embed_));
  }

  void hold_loads() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void wait_until_loading() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return loading_; });
  }
  void release_load() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  std::shared_ptr<ModelCalls> calls = std::make_shared<ModelCalls>();
  std::atomic<std::size_t> max_input_tokens = 0;

 private:
  EmbedFunction embed_;
  std::optional<std::string> load_failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;     // guarded by mutex_
  bool loading_ = false;  // guarded by mutex_
};

}  // namespace cairn::semantic::testing
