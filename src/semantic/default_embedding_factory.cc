#include <memory>

#include "semantic/semantic_handle.h"

namespace cairn::semantic {
namespace {

// This build carries no sentence-embedding model runner: every load fails with a text that says so,
// and the index works on keywords alone.
class UnavailableFactory final : public EmbeddingFactory {
 public:
  Result<std::unique_ptr<EmbeddingModel>> create(const std::filesystem::path&, std::size_t) override {
    return Error{"this build has no sentence-embedding model runner"};
  }
};

}  // namespace

std::shared_ptr<EmbeddingFactory> default_embedding_factory() { return std::make_shared<UnavailableFactory>(); }

}  // namespace cairn::semantic
