/*
 * Turns a model's JSON configuration into a checked EncoderConfig, stopping at the first field
 * that is missing, malformed or unsupported. Reading from a path only loads the text and hands it
 * to the parser. The model type is settled first because it fixes the position layout, which the
 * later check on the position table needs together with the padding index. A config is returned
 * only once all checks have passed, so its derived sizes can be computed without checking again.
 */
#include "encoder/encoder_config.h"

#include <fstream>
#include <sstream>

#include "base/json_parse.h"
#include "base/json_read.h"

namespace cairn::encoder {
namespace {

// Reads a required whole number between `smallest` and 2^31, both included; errors name the key.
Result<std::size_t> read_size(const json& object, std::string_view key, std::size_t smallest) {
  const auto found = object.find(key);
  if (found == object.end()) return missing_field(key);
  auto value = read_u64(*found);
  if (!value.has_value()) return with_cause("`" + std::string(key) + "`", value.error());
  if (*value < smallest || *value > (std::uint64_t{1} << 31)) {
    return Error{"`" + std::string(key) + "` " + std::to_string(*value) + " is out of range"};
  }
  return static_cast<std::size_t>(*value);
}

Result<PositionLayout> layout_of(const std::string& model_type) {
  if (model_type == "bert") return PositionLayout::kFromZero;
  if (model_type == "xlm-roberta" || model_type == "roberta") return PositionLayout::kAfterPadding;
  return Error{"unsupported model type `" + model_type + "`"};
}

}  // namespace

Result<EncoderConfig> parse_encoder_config(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed.has_value()) {
    return unparsed_json_error("the model configuration is not valid JSON", parsed.error());
  }
  const json object = std::move(parsed).value();
  if (!object.is_object()) return Error{"the model configuration is not a JSON object"};

  EncoderConfig config;
  const auto type = object.find("model_type");
  if (type == object.end()) return missing_field("model_type");
  auto type_text = read_string(*type);
  if (!type_text.has_value()) return with_cause("`model_type`", type_text.error());
  config.model_type = *type_text;
  auto layout = layout_of(config.model_type);
  if (!layout.has_value()) return layout.error();
  config.position_layout = *layout;

  // An absent key is accepted as the supported value, but a present one must match exactly, so
  // even a null is refused.
  if (const auto act = object.find("hidden_act"); act != object.end() && *act != "gelu") {
    return Error{"unsupported activation " + describe_json_value(*act)};
  }
  if (const auto kind = object.find("position_embedding_type"); kind != object.end() && *kind != "absolute") {
    return Error{"unsupported position embedding type " + describe_json_value(*kind)};
  }

  // Pairs each required key with the member it fills and its lower bound, so one loop reads them
  // all and reports the first failure in table order.
  struct Field {
    std::string_view key;
    std::size_t* target;
    std::size_t smallest;
  };
  const Field fields[] = {
      {"hidden_size", &config.hidden_size, 1},
      {"num_hidden_layers", &config.layer_count, 1},
      {"num_attention_heads", &config.head_count, 1},
      {"intermediate_size", &config.intermediate_size, 1},
      {"max_position_embeddings", &config.max_positions, 1},
      {"type_vocab_size", &config.type_vocab_size, 1},
      {"vocab_size", &config.vocab_size, 4},
  };
  for (const auto& field : fields) {
    auto value = read_size(object, field.key, field.smallest);
    if (!value.has_value()) return value.error();
    *field.target = *value;
  }
  // The head count is at least 1 by now, so the remainder is defined. head_size() divides without
  // a remainder: 100 columns over 12 heads would give 8 each and leave 4 columns in no head.
  if (config.hidden_size % config.head_count != 0) {
    return Error{"`hidden_size` " + std::to_string(config.hidden_size) +
                 " is not a multiple of `num_attention_heads` " + std::to_string(config.head_count)};
  }

  // Stays 1 when the key is absent or null.
  config.pad_token_id = 1;
  if (const auto pad = object.find("pad_token_id"); pad != object.end() && !pad->is_null()) {
    auto value = read_size(object, "pad_token_id", 0);
    if (!value.has_value()) return value.error();
    config.pad_token_id = *value;
  }
  // Needs the layout and padding index set above. With kAfterPadding and padding index 1 the first
  // position is 2, so a table of 514 leaves 512 tokens, while one of 2 is refused; a smaller one
  // would make the unsigned subtraction in max_tokens() wrap.
  if (config.first_position() >= config.max_positions) {
    return Error{"`max_position_embeddings` " + std::to_string(config.max_positions) +
                 " leaves no room for a token after the padding index"};
  }

  const auto eps = object.find("layer_norm_eps");
  if (eps == object.end()) return missing_field("layer_norm_eps");
  // The type is tested first, so the value is read as a double only when it is a number. Both 0
  // and 1 are excluded.
  if (!eps->is_number() || !(eps->get<double>() > 0.0) || !(eps->get<double>() < 1.0)) {
    return Error{"`layer_norm_eps` " + describe_json_value(*eps) + " is out of range"};
  }
  config.layer_norm_eps = static_cast<float>(eps->get<double>());
  return config;
}

Result<EncoderConfig> read_encoder_config(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"could not read the file"};
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return Error{"could not read the file"};
  return parse_encoder_config(text.str());
}

}  // namespace cairn::encoder
