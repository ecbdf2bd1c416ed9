/*
 * Turns lists of token ids into one mean-pooled vector per text by running a transformer encoder
 * on the CPU. encode checks the ids and lays the texts end to end as rows of one matrix;
 * ForwardPass then embeds the rows, takes them through the layers and averages each text's rows.
 * x_ carries the state from step to step, and the other matrices hold what one step hands to the
 * next. Within a step the thread tasks write separate rows or columns, so they need no locks.
 */
#include "platform/encoder.h"

#include <cblas.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include "platform/encoder_attention.h"
#include "platform/encoder_math.h"

namespace cairn::platform {
namespace {

Result<std::vector<SequenceSpan>> pack(std::span<const TokenIds> texts, const EncoderConfig& config) {
  std::vector<SequenceSpan> spans;
  std::size_t rows = 0;
  for (const auto& ids : texts) {
    if (ids.empty()) return Error{"a text has no tokens"};
    if (ids.size() > config.max_tokens()) {
      return Error{"a text has " + std::to_string(ids.size()) + " tokens, more than the " +
                   std::to_string(config.max_tokens()) + " the model takes"};
    }
    for (const auto id : ids) {
      if (id < 0 || static_cast<std::size_t>(id) >= config.vocab_size) {
        return Error{"token id " + std::to_string(id) + " is outside the vocabulary of " +
                     std::to_string(config.vocab_size) + " ids"};
      }
    }
    // Texts of 3 and 5 tokens get the spans {0, 3} and {3, 5}, with no padding rows between them.
    spans.push_back({rows, ids.size()});
    rows += ids.size();
  }
  return spans;
}

// Bands of about equal width for the threads, in multiples of 16 columns (or rows).
struct Bands {
  std::size_t width;
  std::size_t count;
  // threads must be at least 1. 384 columns on 5 threads give 77, rounded up to 80, so there are
  // four bands of 80 and a last one of 64. 10 columns on 4 threads round up to 16, are cut back to
  // 10 and make a single band.
  Bands(std::size_t total, std::size_t threads) {
    width = (total + threads - 1) / threads;
    width = std::min(total, (width + 15) / 16 * 16);
    count = width == 0 ? 0 : (total + width - 1) / width;
  }
  std::size_t first(std::size_t band) const { return band * width; }
  std::size_t size(std::size_t band, std::size_t total) const { return std::min(width, total - band * width); }
};

class ForwardPass {
 public:
  ForwardPass(const EncoderConfig& config, const EncoderWeights& weights, EncoderThreads& threads,
              std::span<const TokenIds> texts, std::vector<SequenceSpan> spans)
      : config_(config), weights_(weights), threads_(threads), texts_(texts), spans_(std::move(spans)) {
    // The spans are in row order, so the end of the last one is the row total. There must be at
    // least one, which is why encode answers an empty batch itself.
    rows_ = spans_.back().first_row + spans_.back().length;
    const std::size_t hidden = config_.hidden_size;
    for (auto* matrix : {&x_, &q_, &k_, &v_, &context_, &next_}) matrix->resize(rows_ * hidden);
    inner_.resize(rows_ * config_.intermediate_size);
  }

  Result<std::vector<std::vector<float>>> run() {
    if (auto embedded = embed(); !embedded.has_value()) return embedded.error();
    for (const auto& layer : weights_.layers()) {
      // The three products read x_ and write matrices of their own, so their bands can share one
      // run.
      linear_bands({{&layer.query, x_.data(), q_.data()},
                    {&layer.key, x_.data(), k_.data()},
                    {&layer.value, x_.data(), v_.data()}});
      attend();
      // next_ holds the sublayer's result until add_and_normalize_rows adds x_ to it and makes it
      // the new x_.
      linear_bands({{&layer.attention_output, context_.data(), next_.data()}});
      add_and_normalize_rows(layer.attention_norm);
      linear_bands({{&layer.intermediate, x_.data(), inner_.data()}}, Activation::kGelu);
      linear_bands({{&layer.output, inner_.data(), next_.data()}});
      add_and_normalize_rows(layer.output_norm);
    }
    std::vector<std::vector<float>> pooled;
    pooled.reserve(spans_.size());
    for (const auto& span : spans_) pooled.push_back(mean_of_rows(span));
    return pooled;
  }

 private:
  enum class Activation { kNone, kGelu };
  struct Product {
    const LinearWeights* weights;
    const float* input;
    float* output;
  };

  // Word + position + token type (always type 0), then layer norm.
  Result<void> embed() {
    const std::size_t hidden = config_.hidden_size;
    // Maps a matrix row back to its text and position, since a band may start in the middle of a
    // text: with texts of 3 and 5 tokens, row 4 is position 1 of the second.
    std::vector<std::pair<const TokenIds*, std::size_t>> text_of_row;
    for (std::size_t t = 0; t < texts_.size(); ++t) {
      for (std::size_t i = 0; i < texts_[t].size(); ++i) text_of_row.emplace_back(&texts_[t], i);
    }
    const Bands bands(rows_, threads_.size());
    // Each band writes its own slot, so failures need no lock, and the loop below reports the one
    // from the lowest band.
    std::vector<Result<void>> reads(bands.count);
    threads_.run(bands.count, [&](std::size_t band) {
      const std::size_t first = bands.first(band), count = bands.size(band, rows_);
      for (std::size_t r = first; r < first + count; ++r) {
        const auto [ids, position] = text_of_row[r];
        float* row = x_.data() + r * hidden;
        if (auto read = weights_.copy_word_row((*ids)[position], {row, hidden}); !read.has_value()) {
          reads[band] = read;
          return;
        }
        const float* position_row = weights_.position_embeddings() + (config_.first_position() + position) * hidden;
        const float* type_row = weights_.token_type_embeddings();
        for (std::size_t c = 0; c < hidden; ++c) row[c] = row[c] + position_row[c] + type_row[c];
      }
      add_and_normalize(x_.data() + first * hidden, nullptr, count, hidden, weights_.embedding_norm(),
                        config_.layer_norm_eps);
    });
    for (const auto& read : reads) {
      if (!read.has_value()) return with_cause("model.safetensors", read.error());
    }
    return {};
  }

  // Each product split into bands of output columns; all bands of all products run together.
  void linear_bands(std::initializer_list<Product> products, Activation activation = Activation::kNone) {
    // The first product sets the band layout for all, so the products of one call must have the
    // same output width.
    const std::size_t out = products.begin()->weights->out;
    const Bands bands(out, threads_.size());
    threads_.run(bands.count * products.size(), [&](std::size_t task) {
      // With 5 bands, task 7 is band 2 of the second product.
      const Product& product = products.begin()[task / bands.count];
      const std::size_t band = task % bands.count;
      const std::size_t first = bands.first(band), count = bands.size(band, out);
      apply_linear_columns(*product.weights, product.input, rows_, product.output, first, count);
      // The activation can follow at once because this task alone writes these columns.
      if (activation == Activation::kGelu) gelu_columns(product.output, rows_, out, first, count);
    });
  }

  // One task per text and head: with 12 heads, task 30 is head 6 of the third text. Rows attend
  // only within their own span, so the texts of a batch do not mix.
  void attend() {
    const std::size_t heads = config_.head_count;
    threads_.run(spans_.size() * heads, [&](std::size_t task) {
      // Kept per thread between tasks, so the buffer is regrown only for a longer text.
      thread_local std::vector<float> scores;
      attend_head(q_.data(), k_.data(), v_.data(), spans_[task / heads], config_.hidden_size, config_.head_size(),
                  task % heads, context_.data(), scores);
    });
  }

  // x = LayerNorm(next + x), row by row.
  void add_and_normalize_rows(const NormWeights& norm) {
    const std::size_t hidden = config_.hidden_size;
    const Bands bands(rows_, threads_.size());
    threads_.run(bands.count, [&](std::size_t band) {
      const std::size_t first = bands.first(band) * hidden;
      add_and_normalize(next_.data() + first, x_.data() + first, bands.size(band, rows_), hidden, norm,
                        config_.layer_norm_eps);
    });
    // The old state becomes scratch space that a later product overwrites. The swap exchanges the
    // buffers, so a data() pointer taken before it belongs to the other matrix afterwards.
    std::swap(x_, next_);
  }

  std::vector<float> mean_of_rows(const SequenceSpan& span) const {
    const std::size_t hidden = config_.hidden_size;
    std::vector<float> sum(hidden, 0.0f);
    for (std::size_t r = 0; r < span.length; ++r) {
      const float* row = x_.data() + (span.first_row + r) * hidden;
      for (std::size_t c = 0; c < hidden; ++c) sum[c] += row[c];
    }
    const float count = static_cast<float>(span.length);
    // length is at least 1, as pack refuses a text without tokens.
    for (auto& value : sum) value /= count;
    return sum;
  }

  const EncoderConfig& config_;
  const EncoderWeights& weights_;
  EncoderThreads& threads_;
  std::span<const TokenIds> texts_;
  std::vector<SequenceSpan> spans_;
  std::size_t rows_ = 0;
  std::vector<float> x_, q_, k_, v_, context_, next_, inner_;
};

}  // namespace

Result<Encoder> Encoder::load(const EncoderConfig& config, const std::filesystem::path& weights_path,
                              const EncoderOptions& options) {
  // Our threads split the work; each matrix product then runs on the thread that asks for it.
  static std::once_flag blas_threads;
  std::call_once(blas_threads, [] { openblas_set_num_threads(1); });
  auto weights = EncoderWeights::load(config, weights_path);
  if (!weights.has_value()) return weights.error();
  return Encoder(config, std::move(weights).value(), options.threads);
}

Result<std::vector<std::vector<float>>> Encoder::encode(std::span<const TokenIds> texts) const {
  auto spans = pack(texts, config_);
  if (!spans.has_value()) return spans.error();
  if (spans->empty()) return std::vector<std::vector<float>>{};
  return ForwardPass(config_, weights_, *threads_, texts, std::move(spans).value()).run();
}

}  // namespace cairn::platform
