#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "encoder/model_files.h"
#include "encoder/sentence_encoder.h"
#include "platform/address.h"
#include "semantic/semantic_handle.h"

namespace cairn::semantic {
namespace {

// A whole-application test may point the model hub at a loopback server; the address is read once,
// when the worker starts, and must pass the HTTP client's own address rule.
constexpr const char* kHubAddressVariable = "CAIRN_MODEL_HUB_BASE_URL";

class EncoderModel final : public EmbeddingModel {
 public:
  explicit EncoderModel(encoder::SentenceEncoder encoder) : encoder_(std::move(encoder)) {}

  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::size_t batch_size) override {
    return encoder_.embed(texts, batch_size);
  }

 private:
  encoder::SentenceEncoder encoder_;
};

// Fetches the model files into the cache folder when they are missing, then loads them.
class HubFactory final : public EmbeddingFactory {
 public:
  explicit HubFactory(Result<encoder::ModelSource> source) : source_(std::move(source)) {}

  Result<std::unique_ptr<EmbeddingModel>> create(const std::filesystem::path& cache_folder,
                                                 std::size_t max_input_tokens,
                                                 const std::atomic<bool>& stopping) override {
    if (!source_.has_value()) return source_.error();
    encoder::ModelSource source = *source_;
    source.stopping = &stopping;
    auto folder = encoder::ensure_model_files(cache_folder, source);
    if (!folder.has_value()) return folder.error();
    auto encoder = encoder::SentenceEncoder::load(*folder, max_input_tokens);
    if (!encoder.has_value()) return encoder.error();
    return std::unique_ptr<EmbeddingModel>(std::make_unique<EncoderModel>(std::move(encoder).value()));
  }

 private:
  Result<encoder::ModelSource> source_;
};

Result<encoder::ModelSource> source_from_environment() {
  encoder::ModelSource source;
  const char* value = std::getenv(kHubAddressVariable);
  auto address = platform::address_override(kHubAddressVariable,
                                            value == nullptr ? std::nullopt : std::optional<std::string>(value));
  if (!address.has_value()) return address.error();
  if (!address->has_value()) return source;
  source.base_url = std::move(**address);
  log_line(kSemanticLog, "model hub address overridden: " + source.base_url);
  return source;
}

}  // namespace

std::shared_ptr<EmbeddingFactory> default_embedding_factory() {
  return std::make_shared<HubFactory>(source_from_environment());
}

}  // namespace cairn::semantic
