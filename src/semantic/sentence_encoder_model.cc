// The embedding model on the sentence encoder: what the program's encoder module holds (see
// sentence_encoder_module.h).

#include <utility>

#include "encoder/model_files.h"
#include "encoder/sentence_encoder.h"
#include "semantic/sentence_encoder_module.h"

namespace cairn::semantic {
namespace {

// Lets the semantic code use the encoder through the EmbeddingModel interface; the encoder is
// owned by value and lives as long as the model.
class EncoderModel final : public EmbeddingModel {
 public:
  explicit EncoderModel(platform::SentenceEncoder encoder) : encoder_(std::move(encoder)) {}

  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::size_t batch_size) override {
    return encoder_.embed(texts, batch_size);
  }

 private:
  platform::SentenceEncoder encoder_;
};

// The files must be in place before the encoder can load them, so a failed fetch returns early,
// and either step's error is passed on unchanged.
Result<std::unique_ptr<EmbeddingModel>> load_model(const std::filesystem::path& cache_folder,
                                                   const platform::ModelSource& source, std::size_t max_input_tokens) {
  auto folder = platform::ensure_model_files(cache_folder, source);
  if (!folder.has_value()) return folder.error();
  auto encoder = platform::SentenceEncoder::load(*folder, max_input_tokens);
  if (!encoder.has_value()) return encoder.error();
  return std::unique_ptr<EmbeddingModel>(std::make_unique<EncoderModel>(std::move(encoder).value()));
}

}  // namespace
}  // namespace cairn::semantic

// C linkage keeps the symbol's name unmangled for lookup; the pointer is the way in to load_model,
// which has internal linkage.
extern "C" const cairn::semantic::SentenceEncoderModule cairn_sentence_encoder_module = {
    .load_model = &cairn::semantic::load_model,
};
