// Loading the sentence encoder from a model folder refuses bad files with a text that names the file
// and what is wrong with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "encoder/sentence_encoder.h"
#include "encoder_test_model.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace cairn::encoder {
namespace {

using testing::EncoderShape;
using testing::TensorSpec;

const std::filesystem::path kTokenizer =
    std::filesystem::path(__FILE__).parent_path() / "fixtures" / "encoder" / "sentencepiece.bpe.model";

// The fixture tokenizer gives ids below 131; this model has room for 132.
EncoderShape tiny_shape() {
  // The 2 heads divide the 8 hidden values evenly, 4 each, as multi-head attention needs. Changing
  // a number here also changes the shapes and byte counts that the refusal cases spell out.
  return EncoderShape{.hidden = 8, .layers = 1, .heads = 2, .intermediate = 16, .max_positions = 16, .vocab = 132};
}

using cairn::testing::read_file;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Truncating replaces what was there, and with empty bytes it leaves a file of length zero,
  // which the empty-weights case relies on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A complete model folder: config, weights and the fixture tokenizer. A case then spoils one file,
// and because each loop round builds its own Folder, the damage does not reach the next case. The
// config and the tensors are passed separately, so the caller has to keep them matching.
struct Folder {
  cairn::testing::TempDir dir;
  Folder(const EncoderShape& config_shape, const std::vector<TensorSpec>& tensors) {
    std::ofstream(dir / "config.json") << testing::encoder_config(config_shape).dump();
    testing::write_safetensors(dir / "model.safetensors", tensors);
    std::filesystem::copy_file(kTokenizer, dir / "sentencepiece.bpe.model");
  }
};

// Works on its own copy, so the list the cases share stays whole. A name that matches nothing
// removes nothing, and the model would then load where a refusal is expected.
std::vector<TensorSpec> without(std::vector<TensorSpec> specs, const std::string& name) {
  std::erase_if(specs, [&](const TensorSpec& spec) { return spec.name == name; });
  return specs;
}

TEST(SentenceEncoderLoad, LoadsAModelWithOrWithoutANamePrefix) {
  // The shape handed to the config is the same for both and holds no prefix, so the loader has to
  // find it from the tensor names.
  for (const std::string prefix : {"", "bert."}) {
    SCOPED_TRACE(prefix);
    Folder folder(tiny_shape(), testing::random_encoder_tensors(tiny_shape(), 7, prefix));
    auto encoder = SentenceEncoder::load(folder.dir.path(), 512);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
    EXPECT_EQ(encoder->dimension(), 8u);
    // The position table of 16 rows bounds the texts, not the 512 asked for.
    EXPECT_EQ(encoder->max_tokens(), 16u);
    // Two texts in, two vectors out: the 200-letter text must not fail the batch.
    auto vectors = encoder->embed({"car", std::string(200, 'a')}, 8);
    ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
    EXPECT_EQ(vectors->size(), 2u);
  }
}

TEST(SentenceEncoderLoad, RefusesBadModelFiles) {
  EncoderShape narrower = tiny_shape();
  // The config keeps 16 and the weights alone are written with 12, which is how the shape case
  // gets [12, 8] against [16, 8].
  narrower.intermediate = 12;
  EncoderShape small_vocab = tiny_shape();
  // Here the config alone says 100 while the weights keep 132 rows. The expected error is the
  // tokenizer's, so its 131 ids are held against the config before any mismatch in the weights is
  // reported.
  small_vocab.vocab = 100;
  const auto tensors = testing::random_encoder_tensors(tiny_shape(), 7);
  // 1216 floats of embeddings and 600 of the layer: the last tensor, 8 floats, ends at byte 7264.
  const std::size_t data_bytes = std::size_t{1816} * 4;

  struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
    std::string error;
  } const cases[] = {
      {"missing tensor",
       [&](const auto& dir) {
         testing::write_safetensors(dir / "model.safetensors",
                                    without(tensors, "encoder.layer.0.attention.self.key.bias"));
       },
       "model.safetensors: missing tensor `encoder.layer.0.attention.self.key.bias`"},
      {"missing tensor under a prefix",
       [&](const auto& dir) {
         // Leaving out one prefixed tensor must not hide the prefix: the error has to give the
         // full name.
         testing::write_safetensors(dir / "model.safetensors",
                                    without(testing::random_encoder_tensors(tiny_shape(), 7, "roberta."),
                                            "roberta.embeddings.LayerNorm.bias"));
       },
       "model.safetensors: missing tensor `roberta.embeddings.LayerNorm.bias`"},
      {"shape mismatch",
       [&](const auto& dir) {
         testing::write_safetensors(dir / "model.safetensors", testing::random_encoder_tensors(narrower, 7));
       },
       "model.safetensors: tensor `encoder.layer.0.intermediate.dense.weight` has shape [12, 8], expected [16, 8]"},
      {"element type",
       [&](const auto& dir) {
         std::string bytes = read_file(dir / "model.safetensors");
         // The replacement has the same length, so the header length still holds, and I32 takes 4
         // bytes as F32 does, so the sizes agree and just the type is wrong. The first match is
         // the entry of the word embeddings, which the error names.
         bytes.replace(bytes.find("\"F32\""), 5, "\"I32\"");
         write_file(dir / "model.safetensors", bytes);
       },
       "model.safetensors: tensor `embeddings.word_embeddings.weight` has element type I32, expected F32"},
      {"truncated weights",
       [&](const auto& dir) {
         const auto path = dir / "model.safetensors";
         // One float less: the last tensor still claims [7232, 7264], but 7260 bytes of data
         // remain.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4);
       },
       "model.safetensors: tensor `encoder.layer.0.output.LayerNorm.bias`: data offsets [" +
           std::to_string(data_bytes - 32) + ", " + std::to_string(data_bytes) + "] run past the end of the file (" +
           std::to_string(data_bytes - 4) + " bytes of data)"},
      {"corrupt weights",
       [&](const auto& dir) { write_file(dir / "model.safetensors", std::string("\x05\0\0\0\0\0\0\0{nope", 13)); },
       "model.safetensors: the header is not valid JSON"},
      {"empty weights", [&](const auto& dir) { write_file(dir / "model.safetensors", ""); },
       "model.safetensors: the file is shorter than the 8 bytes of its header length"},
      {"no weights", [&](const auto& dir) { std::filesystem::remove(dir / "model.safetensors"); },
       "model.safetensors: could not open the file: No such file or directory"},
      {"no config", [&](const auto& dir) { std::filesystem::remove(dir / "config.json"); },
       "config.json: could not read the file"},
      {"config of another model", [&](const auto& dir) { write_file(dir / "config.json", R"({"model_type":"t5"})"); },
       "config.json: unsupported model type `t5`"},
      {"tokenizer larger than the vocabulary",
       [&](const auto& dir) {
         std::ofstream(dir / "config.json", std::ios::trunc) << testing::encoder_config(small_vocab).dump();
       },
       "sentencepiece.bpe.model: its 131 token ids do not fit the model's vocabulary of 100"},
      {"no tokenizer", [&](const auto& dir) { std::filesystem::remove(dir / "sentencepiece.bpe.model"); },
       "sentencepiece.bpe.model: could not read the file"},
      {"corrupt tokenizer", [&](const auto& dir) { write_file(dir / "sentencepiece.bpe.model", "not a model"); },
       "sentencepiece.bpe.model: not a SentencePiece model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(tiny_shape(), tensors);
    // Spoiling comes after the folder is complete, so this one change is what the refusal has to
    // be about.
    c.spoil(folder.dir.path());
    auto encoder = SentenceEncoder::load(folder.dir.path(), 512);
    ASSERT_FALSE(encoder.has_value());
    EXPECT_EQ(encoder.error().message, c.error);
  }
}

}  // namespace
}  // namespace cairn::encoder
