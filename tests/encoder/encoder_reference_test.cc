// The sentence encoder against an independent reference: the fixture's vectors come from ONNX Runtime
// running the same weights as a padded batch with an attention mask (fixtures/encoder/make_fixture.py).
// One model counts positions from 0, the other from the padding index + 1 with its tensors under a
// prefix and off 4-byte alignment in the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/sentence_encoder.h"
#include "encoder/sentencepiece_tokenizer.h"
#include "support/temp_dir.h"

namespace cairn::encoder {
namespace {

// Built from the path the compiler was given for this source, so a relative path there ties the
// tests to the directory they run in. The tests compare three stages with the same expected cases:
// text to ids in the tokenizer, ids to vectors in `Encoder`, and text to vectors in
// `SentenceEncoder`, so a failure in only one of them narrows down the cause.
const std::filesystem::path kFixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures" / "encoder";

// `expected_cases` fills this by position, so the order of the fields must match its braces. `ids`
// includes the begin and end tokens.
struct Case {
  std::string name;
  std::string text;
  std::vector<std::int32_t> ids;
  std::vector<float> vector;
};

// `model` must be a key in the file, because `operator[]` on a const JSON value does not add a
// missing one. The file's order is kept, and one test relies on it by taking the case at index 1.
std::vector<Case> expected_cases(const std::string& model) {
  std::ifstream file(kFixtures / "expected.json");
  const auto expected = nlohmann::json::parse(file);
  std::vector<Case> cases;
  for (const auto& item : expected["models"][model]) {
    cases.push_back({item["name"], item["text"], item["ids"], item["vector"]});
  }
  return cases;
}

// A model folder as the cache holds it, made of the fixture's files.
class ModelFolder {
 public:
  // The configuration and weights come from the model's own subfolder, while both models share one
  // tokenizer file. `dir_` is constructed before this body runs, so the copies have a folder to go
  // to.
  explicit ModelFolder(const std::string& model) {
    for (const char* name : {"config.json", "model.safetensors"}) {
      std::filesystem::copy_file(kFixtures / model / name, dir_ / name);
    }
    std::filesystem::copy_file(kFixtures / "sentencepiece.bpe.model", dir_ / "sentencepiece.bpe.model");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  cairn::testing::TempDir dir_;
};

// Threads of this process now.
std::size_t thread_count() {
  // Linux lists one entry here for each thread of the process, the calling thread included.
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The size check comes first because the loop indexes both vectors. Its failure returns from this
// helper only, and the caller goes on to its next case.
void expect_near(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << "value " << i;
}

TEST(SentenceEncoderReference, AgreesWithTheReferenceWhetherTextsRunTogetherOrAlone) {
  for (const std::string model : {"bert", "xlmr"}) {
    SCOPED_TRACE(model);
    ModelFolder folder(model);
    auto encoder = SentenceEncoder::load(folder.path(), 512);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
    const auto cases = expected_cases(model);
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(c.text);

    // One batch of texts from 2 to 512 tokens long, then each text alone.
    for (const std::size_t batch_size : {texts.size(), std::size_t{1}}) {
      SCOPED_TRACE("batch size " + std::to_string(batch_size));
      auto vectors = encoder->embed(texts, batch_size);
      ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
      ASSERT_EQ(vectors->size(), cases.size());
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_near((*vectors)[i], cases[i].vector);
      }
    }
  }
}

// Feeds the reference ids straight to `Encoder`, so the tokenizer plays no part in the result.
TEST(SentenceEncoderReference, AgreesWithTheReferenceOnOneThreadOrSeveral) {
  for (const std::string model : {"bert", "xlmr"}) {
    auto config = read_encoder_config(kFixtures / model / "config.json");
    ASSERT_TRUE(config.has_value()) << config.error().message;
    const auto cases = expected_cases(model);
    std::vector<TokenIds> texts;
    for (const auto& c : cases) texts.push_back(c.ids);
    for (const std::size_t threads : {1u, 3u}) {
      SCOPED_TRACE(model + " on " + std::to_string(threads) + " threads");
      // Counted before loading, as the baseline for the check below. The encoder lives inside the
      // loop body, so the previous one is destroyed before this count.
      const std::size_t threads_before = thread_count();
      auto encoder = Encoder::load(*config, kFixtures / model / "model.safetensors", {.threads = threads});
      ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
      auto vectors = encoder->encode(texts);
      ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
      // The encoder's own threads and no others: oneDNN runs on the threads that call it.
      EXPECT_EQ(thread_count(), threads_before + threads - 1);
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_near((*vectors)[i], cases[i].vector);
      }
    }
  }
}

// The ids of one model are enough, since both models use this tokenizer file.
TEST(SentencePieceTokenizer, GivesTheReferenceIdsWithBeginEndAndUnknownCutAt512) {
  auto tokenizer = SentencePieceTokenizer::load(kFixtures / "sentencepiece.bpe.model");
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().message;
  for (const auto& c : expected_cases("bert")) {
    SCOPED_TRACE(c.name);
    auto ids = tokenizer->encode(c.text, 512);
    ASSERT_TRUE(ids.has_value()) << ids.error().message;
    EXPECT_EQ(*ids, c.ids);
  }
}

TEST(SentencePieceTokenizer, KeepsBeginAndEndWhenItCutsShort) {
  auto tokenizer = SentencePieceTokenizer::load(kFixtures / "sentencepiece.bpe.model");
  ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().message;
  // A copy, because the vector returned by `expected_cases` is gone after this statement and a
  // reference into it would dangle.
  const auto english = expected_cases("bert")[1];
  // With four ids or fewer the limit below would cut nothing.
  ASSERT_GT(english.ids.size(), 4u);
  auto ids = tokenizer->encode(english.text, 4);
  ASSERT_TRUE(ids.has_value());
  // The limit counts the begin and end tokens, so 4 leaves room for 4 - 2 = 2 pieces of the text.
  EXPECT_EQ(*ids, (std::vector<std::int32_t>{kBeginTokenId, english.ids[1], english.ids[2], kEndTokenId}));
}

TEST(Encoder, RefusesTextsItCannotTake) {
  auto config = read_encoder_config(kFixtures / "bert" / "config.json");
  ASSERT_TRUE(config.has_value());
  auto encoder = Encoder::load(*config, kFixtures / "bert" / "model.safetensors");
  ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
  // Valid ids run from 0 to 131, so 132 is the first one outside. `TokenIds(521, 5)` needs its
  // parentheses to mean 521 copies of id 5; braces would make two tokens. Where a valid `{0, 2}`
  // comes first, one bad text must fail the whole call.
  struct {
    const char* name;
    std::vector<TokenIds> texts;
    std::string error;
  } const cases[] = {
      {"longer than the position table allows",
       {{0, 2}, TokenIds(521, 5)},
       "a text has 521 tokens, more than the 520 the model takes"},
      {"an id past the vocabulary", {{0, 132, 2}}, "token id 132 is outside the vocabulary of 132 ids"},
      {"a negative id", {{0, -1, 2}}, "token id -1 is outside the vocabulary of 132 ids"},
      {"no tokens", {{0, 2}, {}}, "a text has no tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vectors = encoder->encode(c.texts);
    ASSERT_FALSE(vectors.has_value());
    EXPECT_EQ(vectors.error().message, c.error);
  }
  // An empty list of texts succeeds with no vectors, unlike a text without tokens, which is an
  // error.
  auto none = encoder->encode({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace cairn::encoder
