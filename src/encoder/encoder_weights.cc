/*
 * Turns a safetensors file into the pointers and packed matrices that the encoder's layers work
 * from. load() opens the file, reserves the arena, then looks up the embeddings and each layer
 * through one Finder, which adds the name prefix, checks type and shape, and either points into
 * the file's bytes, copies them, or packs them into the arena. The first tensor that fails ends
 * the load with its error. The views handed out own nothing: they stay valid only as long as the
 * EncoderWeights that holds the file, the copies and the arena.
 */
#include "encoder/encoder_weights.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "encoder/encoder_bands.h"

namespace cairn::encoder {
namespace {

constexpr std::string_view kWordEmbeddings = "embeddings.word_embeddings.weight";

// The prefix in front of the encoder's tensor names, found from the word-embedding table's name.
std::string find_prefix(const TensorTable& tensors) {
  for (const auto& [name, entry] : tensors) {
    if (!name.ends_with(kWordEmbeddings)) continue;
    const std::string prefix = name.substr(0, name.size() - kWordEmbeddings.size());
    // Only a whole leading part counts: "bert.embeddings.word_embeddings.weight" gives "bert.",
    // while a name with "my_" directly in front is passed over. When nothing matches, the empty
    // prefix is used and load() then reports the table as missing.
    if (prefix.empty() || prefix.back() == '.') return prefix;
  }
  return {};
}

// Looks up tensors by their name without the prefix. It keeps references to the file, the copies
// and the arena of the EncoderWeights being loaded, so that object must stay where it is while the
// Finder is in use.
class Finder {
 public:
  Finder(const SafetensorsFile& file, std::string prefix, std::size_t threads, std::vector<std::vector<float>>& copies,
         WeightArena& packed)
      : file_(file), prefix_(std::move(prefix)), threads_(threads), copies_(copies), packed_(packed) {}

  std::string full_name(const std::string& name) const { return prefix_ + name; }

  // The tensor after checking its type and shape.
  Result<const TensorEntry*> entry(const std::string& name, std::vector<std::size_t> shape) const {
    const std::string full_name = prefix_ + name;
    const TensorEntry* found = file_.find(full_name);
    if (found == nullptr) return Error{"missing tensor `" + full_name + "`"};
    if (found->dtype != "F32") {
      return Error{"tensor `" + full_name + "` has element type " + found->dtype + ", expected F32"};
    }
    if (found->shape != shape) {
      return Error{"tensor `" + full_name + "` has shape " + shape_text(found->shape) + ", expected " +
                   shape_text(shape)};
    }
    return found;
  }

  Result<std::span<const std::byte>> bytes(const std::string& name, std::vector<std::size_t> shape) const {
    auto found = entry(name, std::move(shape));
    if (!found.has_value()) return found.error();
    return file_.bytes(**found);
  }

  Result<const float*> floats(const std::string& name, std::vector<std::size_t> shape) const {
    auto found = bytes(name, std::move(shape));
    if (!found.has_value()) return found.error();
    // A tensor may start at any byte of the file, and reading a float through a misaligned pointer
    // is undefined, so such a tensor is copied.
    if (reinterpret_cast<std::uintptr_t>(found->data()) % alignof(float) == 0) {
      return reinterpret_cast<const float*>(found->data());
    }
    // The pointer returned below outlives later additions to copies_: when the outer vector grows,
    // the inner vectors are moved and keep their buffers.
    auto& copy = copies_.emplace_back(found->size() / sizeof(float));
    std::memcpy(copy.data(), found->data(), found->size());
    return static_cast<const float*>(copy.data());
  }

  // "LayerNorm.weight" and "LayerNorm.bias", or the older "LayerNorm.gamma" and "LayerNorm.beta".
  Result<NormWeights> norm(const std::string& name, std::size_t size) const {
    // The older names are taken only when ".weight" is absent and ".gamma" is present, so if both
    // are absent the error names ".weight". The shift follows the same choice.
    const bool old_names =
        file_.find(prefix_ + name + ".weight") == nullptr && file_.find(prefix_ + name + ".gamma") != nullptr;
    auto scale = floats(name + (old_names ? ".gamma" : ".weight"), {size});
    if (!scale.has_value()) return scale.error();
    auto shift = floats(name + (old_names ? ".beta" : ".bias"), {size});
    if (!shift.has_value()) return shift.error();
    return NormWeights{*scale, *shift};
  }

  Result<LinearWeights> linear(const std::string& name, std::size_t out, std::size_t in) const {
    auto weight = entry(name + ".weight", {out, in});
    if (!weight.has_value()) return weight.error();
    // The staging buffer is reused from one matrix to the next, so loading needs room for the
    // largest one rather than for all of them. The shape check above makes out * in the tensor's
    // exact number of values.
    staging_.resize(out * in);
    const auto read = file_.read(**weight, 0, std::as_writable_bytes(std::span(staging_)));
    if (!read.has_value()) return read.error();
    float* packed = packed_.take(out * in);
    // For 384 outputs and 5 threads, 384 / 5 rounds up to 77 and then to 80, a multiple of 16:
    // four bands of 80 columns and a last one of 64. The width is kept in LinearWeights because
    // columns_from() needs it to find a column.
    const std::size_t band_width = Bands(out, threads_).width;
    pack_weights(staging_.data(), out, in, band_width, packed);
    auto bias = floats(name + ".bias", {out});
    if (!bias.has_value()) return bias.error();
    return LinearWeights{packed, *bias, out, in, band_width};
  }

 private:
  const SafetensorsFile& file_;
  std::string prefix_;
  std::size_t threads_;
  std::vector<std::vector<float>>& copies_;
  WeightArena& packed_;
  mutable std::vector<float> staging_;  // one matrix as the file holds it, on its way to being packed
};

Result<LayerWeights> load_layer(const Finder& find, const EncoderConfig& config, std::size_t index) {
  const std::string base = "encoder.layer." + std::to_string(index) + ".";
  const std::size_t hidden = config.hidden_size;
  LayerWeights layer;
  struct Linear {
    LinearWeights* target;
    std::string name;
    std::size_t out;
    std::size_t in;
  };
  // Sizes are given as [out, in], the order in the file, so the two feed-forward matrices mirror
  // each other. load() reserves the arena for exactly these six; a further entry here needs its
  // footprint added there.
  const Linear linears[] = {
      {&layer.query, "attention.self.query", hidden, hidden},
      {&layer.key, "attention.self.key", hidden, hidden},
      {&layer.value, "attention.self.value", hidden, hidden},
      {&layer.attention_output, "attention.output.dense", hidden, hidden},
      {&layer.intermediate, "intermediate.dense", config.intermediate_size, hidden},
      {&layer.output, "output.dense", hidden, config.intermediate_size},
  };
  for (const auto& linear : linears) {
    auto weights = find.linear(base + linear.name, linear.out, linear.in);
    if (!weights.has_value()) return weights.error();
    *linear.target = *weights;
  }
  auto attention_norm = find.norm(base + "attention.output.LayerNorm", hidden);
  if (!attention_norm.has_value()) return attention_norm.error();
  layer.attention_norm = *attention_norm;
  auto output_norm = find.norm(base + "output.LayerNorm", hidden);
  if (!output_norm.has_value()) return output_norm.error();
  layer.output_norm = *output_norm;
  return layer;
}

}  // namespace

Result<EncoderWeights> EncoderWeights::load(const EncoderConfig& config, const std::filesystem::path& path,
                                            std::size_t threads) {
  auto file = SafetensorsFile::open(path);
  if (!file.has_value()) return file.error();
  EncoderWeights weights(std::move(file).value());
  const std::size_t square = WeightArena::footprint(config.hidden_size * config.hidden_size);
  const std::size_t wide = WeightArena::footprint(config.hidden_size * config.intermediate_size);
  // Each matrix is rounded up to whole cache lines before summing, as take() does. With hidden
  // size 6 and intermediate size 10, a square matrix of 36 values uses 48 and a wide one of 60
  // uses 64, so a layer needs 4 * 48 + 2 * 64 = 320 floats.
  weights.packed_ = WeightArena(config.layer_count * (4 * square + 2 * wide));
  const Finder find(weights.file_, find_prefix(weights.file_.tensors()), threads, weights.copies_, weights.packed_);
  const std::size_t hidden = config.hidden_size;
  weights.hidden_size_ = hidden;

  // Called for its checks on type and shape; the span itself goes unused. Once it succeeds, the
  // lookup below is known to find the entry.
  auto words = find.bytes(std::string(kWordEmbeddings), {config.vocab_size, hidden});
  if (!words.has_value()) return words.error();
  weights.word_embeddings_ = weights.file_.find(find.full_name(std::string(kWordEmbeddings)));
  auto positions = find.floats("embeddings.position_embeddings.weight", {config.max_positions, hidden});
  if (!positions.has_value()) return positions.error();
  weights.position_embeddings_ = *positions;
  auto types = find.floats("embeddings.token_type_embeddings.weight", {config.type_vocab_size, hidden});
  if (!types.has_value()) return types.error();
  weights.token_type_embeddings_ = *types;
  auto norm = find.norm("embeddings.LayerNorm", hidden);
  if (!norm.has_value()) return norm.error();
  weights.embedding_norm_ = *norm;

  for (std::size_t i = 0; i < config.layer_count; ++i) {
    auto layer = load_layer(find, config, i);
    if (!layer.has_value()) return layer.error();
    weights.layers_.push_back(*layer);
  }
  return weights;
}

// `token_id` must not be negative, since the cast would turn it into a huge offset, and `row` must
// hold hidden_size_ values, since its length decides how much is read. With 16 values a row, token
// 3 is read from byte 3 * 64 = 192 of the table.
Result<void> EncoderWeights::copy_word_row(std::int32_t token_id, std::span<float> row) const {
  const std::size_t row_bytes = hidden_size_ * sizeof(float);
  return file_.read(*word_embeddings_, static_cast<std::size_t>(token_id) * row_bytes, std::as_writable_bytes(row));
}

}  // namespace cairn::encoder
