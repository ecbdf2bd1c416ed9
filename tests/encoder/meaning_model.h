#pragma once

// A tiny sentence-encoder model that knows two meanings, for tests that load the real encoder without
// any network: a SentencePiece model trained here, and an encoder whose word vectors put "car" and
// "automobile" in one direction and "bread" and "oven" in another.

#include <gtest/gtest.h>
#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encoder/encoder_test_model.h"

namespace cairn::encoder::testing {

class SentenceCorpus final : public sentencepiece::SentenceIterator {
 public:
  explicit SentenceCorpus(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool done() const override { return next_ >= lines_.size(); }
  void Next() override { ++next_; }
  const std::string& value() const override { return lines_[next_]; }
  sentencepiece::util::Status status() const override { return {}; }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

inline const std::map<std::string, int> kMeaning = {{"car", 0}, {"automobile", 0}, {"bread", 1}, {"oven", 1}};

// Writes the three model files into `folder`. Every weight of the one layer is zero, so each token
// keeps its layer-normalised word vector and a text's vector points where its meaning words point;
// every other word has a zero vector and adds nothing.
inline void write_meaning_model(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  SentenceCorpus corpus({"the car is in the garage", "an automobile needs repair", "fresh bread from the oven",
                         "the kitchen has an oven", "bread and cake", "a garage for the car"});
  std::string model;
  const auto trained = sentencepiece::SentencePieceTrainer::Train(
      "--model_type=unigram --vocab_size=60 --hard_vocab_limit=false --normalization_rule_name=identity "
      "--num_threads=1 --minloglevel=2 --user_defined_symbols=car,automobile,bread,oven",
      &corpus, &model);
  ASSERT_TRUE(trained.ok()) << trained.message();
  std::ofstream(folder / "sentencepiece.bpe.model", std::ios::binary) << model;

  sentencepiece::SentencePieceProcessor processor;
  ASSERT_TRUE(processor.LoadFromSerializedProto(model).ok());
  std::map<std::size_t, int> row_meaning;  // encoder id (piece id + 1) -> direction
  for (const auto& [word, direction] : kMeaning) {
    const int piece = processor.PieceToId(word);
    ASSERT_NE(piece, processor.unk_id()) << word << " is no whole piece";
    row_meaning[static_cast<std::size_t>(piece) + 1] = direction;
  }

  EncoderShape shape{.layers = 1, .intermediate = 4, .vocab = static_cast<std::size_t>(processor.GetPieceSize()) + 2};
  std::ofstream(folder / "config.json") << encoder_config(shape).dump();
  auto tensors = random_encoder_tensors(shape, 1);
  for (auto& tensor : tensors) {
    if (tensor.name.ends_with("LayerNorm.weight")) continue;  // scales stay 1
    if (tensor.name == "embeddings.word_embeddings.weight") {
      // Direction 0: +1 on values 0..95, -1 on 96..191; direction 1 the same on 192..383.
      tensor.fill = [row_meaning](std::size_t first, std::span<float> values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
          const std::size_t row = (first + i) / 384, column = (first + i) % 384;
          const auto found = row_meaning.find(row);
          const std::size_t start = found == row_meaning.end() ? 384 : 192 * static_cast<std::size_t>(found->second);
          values[i] = column < start || column >= start + 192 ? 0.0f : (column < start + 96 ? 1.0f : -1.0f);
        }
      };
    } else {
      tensor.fill = constant_fill(0.0f);
    }
  }
  write_safetensors(folder / "model.safetensors", tensors);
}

}  // namespace cairn::encoder::testing
