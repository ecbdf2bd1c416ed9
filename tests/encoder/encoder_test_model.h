#pragma once

// Encoder model files made by tests and benchmarks: a config.json for a given shape and a safetensors
// file written tensor by tensor in bounded pieces, so that a table of the real size never has to sit in
// memory. Weights are uniform pseudo-random numbers from a fixed seed, or whatever a test fills in.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace cairn::encoder::testing {

struct EncoderShape {
  std::string model_type = "bert";
  std::size_t hidden = 384;
  std::size_t layers = 12;
  std::size_t heads = 12;
  std::size_t intermediate = 1536;
  std::size_t max_positions = 512;
  std::size_t vocab = 250'002;
  std::size_t type_vocab = 2;
  std::size_t pad_token_id = 0;
};

inline nlohmann::json encoder_config(const EncoderShape& shape) {
  return {{"model_type", shape.model_type},
          {"hidden_size", shape.hidden},
          {"num_hidden_layers", shape.layers},
          {"num_attention_heads", shape.heads},
          {"intermediate_size", shape.intermediate},
          {"max_position_embeddings", shape.max_positions},
          {"type_vocab_size", shape.type_vocab},
          {"vocab_size", shape.vocab},
          {"pad_token_id", shape.pad_token_id},
          {"layer_norm_eps", 1e-12},
          {"hidden_act", "gelu"}};
}

// Fills `values`, the elements [first, first + values.size()) of the tensor in row-major order.
using TensorFill = std::function<void(std::size_t first, std::span<float> values)>;

struct TensorSpec {
  std::string name;
  std::vector<std::size_t> shape;
  TensorFill fill;
};

inline TensorFill constant_fill(float value) {
  return [value](std::size_t, std::span<float> values) {
    for (auto& v : values) v = value;
  };
}

// Uniform in [-scale, scale]; a fresh generator per tensor, so each tensor depends only on its seed.
inline TensorFill random_fill(std::uint64_t seed, float scale) {
  auto state = std::make_shared<std::uint64_t>(seed * 0x9E3779B97F4A7C15ull + 1);
  return [state, scale](std::size_t, std::span<float> values) {
    for (auto& v : values) {
      std::uint64_t x = (*state += 0x9E3779B97F4A7C15ull);
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
      x ^= x >> 31;
      v = scale * (static_cast<float>(x >> 40) / static_cast<float>(1u << 23) - 1.0f);
    }
  };
}

// Every tensor the encoder reads, named as the model hub's files name them, with random weights scaled
// so that activations stay near 1 through the layers.
inline std::vector<TensorSpec> random_encoder_tensors(const EncoderShape& shape, std::uint64_t seed,
                                                      const std::string& prefix = "") {
  const std::size_t h = shape.hidden;
  std::vector<TensorSpec> specs;
  auto add_random = [&](std::string name, std::vector<std::size_t> dims, float scale) {
    specs.push_back({prefix + std::move(name), std::move(dims), random_fill(seed + specs.size(), scale)});
  };
  auto add_norm = [&](const std::string& name) {
    specs.push_back({prefix + name + ".weight", {h}, constant_fill(1.0f)});
    specs.push_back({prefix + name + ".bias", {h}, constant_fill(0.0f)});
  };
  add_random("embeddings.word_embeddings.weight", {shape.vocab, h}, 1.0f);
  add_random("embeddings.position_embeddings.weight", {shape.max_positions, h}, 0.5f);
  add_random("embeddings.token_type_embeddings.weight", {shape.type_vocab, h}, 0.5f);
  add_norm("embeddings.LayerNorm");
  struct Linear {
    const char* name;
    std::size_t out, in;
  };
  const Linear linears[] = {{"attention.self.query", h, h},
                            {"attention.self.key", h, h},
                            {"attention.self.value", h, h},
                            {"attention.output.dense", h, h},
                            {"intermediate.dense", shape.intermediate, h},
                            {"output.dense", h, shape.intermediate}};
  for (std::size_t layer = 0; layer < shape.layers; ++layer) {
    const std::string base = "encoder.layer." + std::to_string(layer) + ".";
    for (const auto& linear : linears) {
      const float scale = std::sqrt(3.0f / static_cast<float>(linear.in));
      add_random(base + linear.name + ".weight", {linear.out, linear.in}, scale);
      add_random(base + linear.name + ".bias", {linear.out}, 0.1f);
    }
    add_norm(base + "attention.output.LayerNorm");
    add_norm(base + "output.LayerNorm");
  }
  return specs;
}

inline std::size_t element_count(const std::vector<std::size_t>& shape) {
  std::size_t count = 1;
  for (const auto d : shape) count *= d;
  return count;
}

// The header text of a safetensors file for these tensors, F32, packed in order; padded with spaces
// so that the data starts on an 8-byte boundary.
inline std::string safetensors_header(const std::vector<TensorSpec>& specs) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  std::size_t offset = 0;
  for (const auto& spec : specs) {
    const std::size_t bytes = element_count(spec.shape) * sizeof(float);
    header[spec.name] = {{"dtype", "F32"}, {"shape", spec.shape}, {"data_offsets", {offset, offset + bytes}}};
    offset += bytes;
  }
  std::string text = header.dump();
  while ((8 + text.size()) % 8 != 0) text.push_back(' ');
  return text;
}

inline void write_safetensors(const std::filesystem::path& path, const std::vector<TensorSpec>& specs) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string header = safetensors_header(specs);
  std::uint64_t length = header.size();
  for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xff));
  out << header;
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<float> piece;
  for (const auto& spec : specs) {
    const std::size_t count = element_count(spec.shape);
    for (std::size_t first = 0; first < count; first += kPiece) {
      piece.resize(std::min(kPiece, count - first));
      spec.fill(first, piece);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 4));
    }
  }
}

// config.json and model.safetensors of a random-weight encoder in `folder`.
inline void write_encoder_model(const std::filesystem::path& folder, const EncoderShape& shape, std::uint64_t seed) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.json") << encoder_config(shape).dump(2);
  write_safetensors(folder / "model.safetensors", random_encoder_tensors(shape, seed));
}

}  // namespace cairn::encoder::testing
