// Reading an encoder's config.json: the sizes, the layer-norm epsilon and the position numbering that
// follows the model type.

#include "encoder/encoder_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace cairn::encoder {
namespace {

// Each call parses a fresh object, so a test can change or erase fields without affecting another.
// The tests start from this accepted configuration, alter the fields they are about, turn it back
// into text with `dump()` and hand that to `parse_encoder_config`, then check the values read or
// the exact error message. Only the malformed-text test builds its input by hand.
nlohmann::json real_config() {
  // The fields of the multilingual MiniLM model's own config.json that the encoder reads.
  return nlohmann::json::parse(R"({
    "architectures": ["BertModel"], "hidden_act": "gelu", "hidden_size": 384, "intermediate_size": 1536,
    "layer_norm_eps": 1e-12, "max_position_embeddings": 512, "model_type": "bert", "num_attention_heads": 12,
    "num_hidden_layers": 12, "pad_token_id": 0, "position_embedding_type": "absolute", "type_vocab_size": 2,
    "vocab_size": 250037})");
}

TEST(EncoderConfig, ReadsTheModelsSizesAndCountsBertPositionsFromZero) {
  auto config = parse_encoder_config(real_config().dump());
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->hidden_size, 384u);
  EXPECT_EQ(config->layer_count, 12u);
  EXPECT_EQ(config->head_count, 12u);
  // Derived from two fields: 384 / 12 = 32 values per head.
  EXPECT_EQ(config->head_size(), 32u);
  EXPECT_EQ(config->intermediate_size, 1536u);
  EXPECT_EQ(config->type_vocab_size, 2u);
  EXPECT_EQ(config->vocab_size, 250037u);
  // The float literal matters: 1e-12 has no exact float form, so comparing with the double 1e-12
  // would fail.
  EXPECT_EQ(config->layer_norm_eps, 1e-12f);
  EXPECT_EQ(config->position_layout, PositionLayout::kFromZero);
  EXPECT_EQ(config->first_position(), 0u);
  EXPECT_EQ(config->max_tokens(), 512u);
}

// The first position is the padding index plus one, 1 + 1 = 2, and the rows before it hold no
// tokens, so a table of 514 rows leaves 514 - 2 = 512.
TEST(EncoderConfig, CountsRobertaPositionsFromAfterThePaddingIndex) {
  for (const char* type : {"xlm-roberta", "roberta"}) {
    SCOPED_TRACE(type);
    auto json = real_config();
    json["model_type"] = type;
    json["pad_token_id"] = 1;
    json["max_position_embeddings"] = 514;
    auto config = parse_encoder_config(json.dump());
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->position_layout, PositionLayout::kAfterPadding);
    EXPECT_EQ(config->first_position(), 2u);
    EXPECT_EQ(config->max_tokens(), 512u);
  }
}

// Each case changes one field of an accepted configuration, so the message can only come from that
// field. In the width case 100 = 8 * 12 + 4, so twelve heads cannot share it evenly.
TEST(EncoderConfig, RefusesAConfigItCannotRun) {
  struct {
    const char* name;
    std::string key;
    nlohmann::json value;  // null removes the key
    std::string error;
  } const cases[] = {
      {"missing size", "vocab_size", nullptr, "missing field `vocab_size`"},
      {"missing model type", "model_type", nullptr, "missing field `model_type`"},
      {"another model type", "model_type", "gpt2", "unsupported model type `gpt2`"},
      {"another activation", "hidden_act", "relu", "unsupported activation string \"relu\""},
      {"relative positions", "position_embedding_type", "relative_key",
       "unsupported position embedding type string \"relative_key\""},
      {"heads do not divide the width", "hidden_size", 100,
       "`hidden_size` 100 is not a multiple of `num_attention_heads` 12"},
      {"negative size", "num_hidden_layers", -3,
       "`num_hidden_layers`: invalid value: integer `-3`, expected a non-negative integer"},
      {"size as text", "intermediate_size", "1536",
       "`intermediate_size`: invalid type: string \"1536\", expected a non-negative integer"},
      {"no layers", "num_hidden_layers", 0, "`num_hidden_layers` 0 is out of range"},
      {"no epsilon", "layer_norm_eps", nullptr, "missing field `layer_norm_eps`"},
      {"zero epsilon", "layer_norm_eps", 0.0, "`layer_norm_eps` floating point `0.0` is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = real_config();
    // Null means the field is absent, not present with a null value, so the key is erased.
    if (c.value.is_null()) {
      json.erase(c.key);
    } else {
      json[c.key] = c.value;
    }
    auto config = parse_encoder_config(json.dump());
    // A failed assertion leaves the whole test, so `error()` is not read after a successful parse.
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message, c.error);
  }
}

// Padding index 1 puts the first position at 2, but a table of 2 rows ends at row 1: 2 - 2 = 0
// tokens fit.
TEST(EncoderConfig, RefusesAPositionTableWithNoRoomAfterThePadding) {
  auto json = real_config();
  json["model_type"] = "xlm-roberta";
  json["pad_token_id"] = 1;
  json["max_position_embeddings"] = 2;
  auto config = parse_encoder_config(json.dump());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, "`max_position_embeddings` 2 leaves no room for a token after the padding index");
}

TEST(EncoderConfig, RefusesTextThatIsNoJsonObject) {
  using Case = std::pair<std::string, std::string>;
  // Broken syntax, then valid JSON of the wrong top-level type, then an object whose million
  // brackets are balanced, so that depth alone is the reason to refuse it.
  for (const auto& [text, error] :
       {Case{"{\"model_type\":", "the model configuration is not valid JSON"},
        Case{"[1, 2]", "the model configuration is not a JSON object"},
        Case{R"({"model_type":"bert","x":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
             "the model configuration is not valid JSON: nested deeper than 512 levels"}}) {
    SCOPED_TRACE(text);
    auto config = parse_encoder_config(text);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message, error);
  }
}

}  // namespace
}  // namespace cairn::encoder
