/*
 * Turns texts into vectors by chaining the tokenizer and the encoder. Loading goes from config to
 * tokenizer to weights, so a mismatch between the first two is reported before the weights are
 * opened. The token limit settled there is applied to each text that embed() tokenizes.
 */
#include "encoder/sentence_encoder.h"

#include <algorithm>
#include <span>

#include "encoder/model_files.h"

namespace cairn::encoder {

Result<SentenceEncoder> SentenceEncoder::load(const std::filesystem::path& folder, std::size_t max_input_tokens) {
  auto config = read_encoder_config(folder / kModelConfigFile);
  if (!config.has_value()) return with_cause(kModelConfigFile, config.error());
  auto tokenizer = SentencePieceTokenizer::load(folder / kModelTokenizerFile);
  if (!tokenizer.has_value()) return with_cause(kModelTokenizerFile, tokenizer.error());
  // id_count() is one past the largest id, so equal counts fit; a vocabulary with spare rows is
  // accepted too.
  if (tokenizer->id_count() > config->vocab_size) {
    return Error{std::string(kModelTokenizerFile) + ": its " + std::to_string(tokenizer->id_count()) +
                 " token ids do not fit the model's vocabulary of " + std::to_string(config->vocab_size)};
  }
  auto encoder = Encoder::load(*config, folder / kModelWeightsFile);
  if (!encoder.has_value()) return with_cause(kModelWeightsFile, encoder.error());
  // The floor of 2 leaves room for the begin and end tokens: a request for 1 becomes 2, and one
  // for 1000 on a 512-token model becomes 512.
  const std::size_t max_tokens = std::max<std::size_t>(2, std::min(max_input_tokens, config->max_tokens()));
  return SentenceEncoder(std::move(tokenizer).value(), std::move(encoder).value(), max_tokens);
}

Result<std::vector<std::vector<float>>> SentenceEncoder::embed(const std::vector<std::string>& texts,
                                                               std::size_t batch_size) const {
  const std::size_t step = std::max<std::size_t>(1, batch_size);
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  std::vector<TokenIds> batch;
  for (std::size_t first = 0; first < texts.size(); first += step) {
    batch.clear();
    // The last batch may be short: 5 texts with a step of 2 run as 2, 2 and 1. An error in one
    // text or batch fails the whole call, and vectors already made are dropped.
    for (std::size_t i = first; i < std::min(texts.size(), first + step); ++i) {
      auto ids = tokenizer_.encode(texts[i], max_tokens_);
      if (!ids.has_value()) return ids.error();
      batch.push_back(std::move(ids).value());
    }
    auto encoded = encoder_.encode(batch);
    if (!encoded.has_value()) return encoded.error();
    for (auto& vector : *encoded) vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace cairn::encoder
