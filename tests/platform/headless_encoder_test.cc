// The semantic index with the real sentence encoder, through the real program: a tiny model in the
// model cache (a SentencePiece model trained here, an encoder whose word vectors put "car" and
// "automobile" in one direction and "bread" and "oven" in another) is loaded without any network, the
// status reaches "ready", and a query finds a note by meaning alone.

#include <gtest/gtest.h>
#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoder/encoder_test_model.h"
#include "support/loopback_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace cairn::platform {
namespace {

using nlohmann::json;

class Corpus final : public sentencepiece::SentenceIterator {
 public:
  explicit Corpus(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool done() const override { return next_ >= lines_.size(); }
  void Next() override { ++next_; }
  const std::string& value() const override { return lines_[next_]; }
  sentencepiece::util::Status status() const override { return {}; }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

const std::map<std::string, int> kMeaning = {{"car", 0}, {"automobile", 0}, {"bread", 1}, {"oven", 1}};

// Writes the three model files into `folder`. Every weight of the one layer is zero, so each token
// keeps its layer-normalised word vector and a text's vector points where its meaning words point;
// every other word has a zero vector and adds nothing.
void write_meaning_model(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  Corpus corpus({"the car is in the garage", "an automobile needs repair", "fresh bread from the oven",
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

  testing::EncoderShape shape{
      .layers = 1, .intermediate = 4, .vocab = static_cast<std::size_t>(processor.GetPieceSize()) + 2};
  std::ofstream(folder / "config.json") << testing::encoder_config(shape).dump();
  auto tensors = testing::random_encoder_tensors(shape, 1);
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
      tensor.fill = testing::constant_fill(0.0f);
    }
  }
  testing::write_safetensors(folder / "model.safetensors", tensors);
}

class HeadlessEncoder : public ::testing::Test {
 protected:
  std::map<int, json> serve(const std::string& input) {
    const auto run = cairn::testing::run_program(
        {CAIRN_NOTE_BINARY, "--headless"}, input,
        {{"XDG_DATA_HOME", (home_ / "data").string()},
         {"XDG_CONFIG_HOME", (home_ / "config").string()},
         {"CAIRN_MODEL_HUB_BASE_URL", cairn::testing::LoopbackHttpServer::closed_port_url() + "/resolve/main/"}});
    std::map<int, json> answers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const json answer = json::parse(line);
      answers[answer["id"].get<int>()] = answer;
    }
    return answers;
  }

  std::filesystem::path model_folder() const {
    return home_ / "data" / "zur.izavuredo.ravivev" / "semantic-model-cache" / "paraphrase-multilingual-MiniLM-L12-v2" /
           "main";
  }

  cairn::testing::TempDir home_;
};

constexpr const char* kNotesAndQuery =
    R"({"id":1,"cmd":"queue_note_indexing","args":{"noteId":"n-car","title":"Garage","content":"automobile repair","updatedAt":1}})"
    "\n"
    R"({"id":2,"cmd":"queue_note_indexing","args":{"noteId":"n-bread","title":"Kitchen","content":"fresh bread oven","updatedAt":1}})"
    "\n"
    R"({"id":3,"cmd":"hybrid_search","args":{"query":"car"}})"
    "\n"
    R"({"id":4,"cmd":"semantic_status","args":{}})"
    "\n";

TEST_F(HeadlessEncoder, WithTheModelInTheCacheAQueryFindsANoteByMeaning) {
  ASSERT_NO_FATAL_FAILURE(write_meaning_model(model_folder()));
  auto answers = serve(kNotesAndQuery);
  ASSERT_EQ(answers.size(), 4u);
  const json& hits = answers[3]["ok"];
  ASSERT_EQ(hits.size(), 1u) << answers[3];
  EXPECT_EQ(hits[0]["note_id"], "n-car");
  EXPECT_EQ(hits[0]["match_type"], "SEMANTIC");
  EXPECT_NEAR(hits[0]["similarity"].get<double>(), 1.0, 1e-5);
  EXPECT_EQ(answers[4]["ok"]["state"], "ready");
  EXPECT_EQ(answers[4]["ok"]["error"], nullptr);
  EXPECT_EQ(answers[4]["ok"]["indexed"], 2);
}

TEST_F(HeadlessEncoder, WithoutTheModelAndWithoutAHubTheIndexWorksOnKeywords) {
  auto answers = serve(kNotesAndQuery);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3]["ok"], json::array());
  EXPECT_EQ(answers[4]["ok"]["state"], "error");
  EXPECT_EQ(answers[4]["ok"]["error"],
            "The embedding model couldn't be loaded: could not download config.json: Couldn't connect to server");
  EXPECT_EQ(answers[4]["ok"]["indexed"], 0);
  EXPECT_FALSE(std::filesystem::exists(model_folder() / "config.json.tmp"));
}

}  // namespace
}  // namespace cairn::platform
