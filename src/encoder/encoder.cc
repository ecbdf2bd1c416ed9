/*
 * Turns a batch of token id lists into one averaged vector per text. encode() checks the ids, lays
 * the texts end to end as rows of one matrix without padding, then holds the workspace lock while
 * a ForwardPass runs over the shared buffers. Each step of the pass splits its work into tasks for
 * the thread pool, and a failure among them ends the pass once that step is done. The band split
 * of the linear layers is computed at load and again in the pass, and both must come from the same
 * thread count.
 */
#include "encoder/encoder.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "encoder/encoder_attention.h"
#include "encoder/encoder_bands.h"
#include "encoder/encoder_math.h"
#include "encoder/encoder_weight_arena.h"

namespace cairn::encoder {
namespace {

// A matrix of a pass, starting on a cache line. The threads write a product's output in bands of
// whole lines (see Bands), so no two threads write the same line; from a start off the line, the
// neighbours' bands would share a line in every row, which the kernel writes back and forth as it
// goes down the weights.
AlignedFloats line_aligned_matrix(std::size_t floats) { return aligned_floats(floats, kCacheLineBytes); }

// The encoder's helper threads, "cairn-encode-1" and on.
constexpr std::string_view kHelperThreadName = "cairn-encode";

}  // namespace

// A pass's matrices, [rows x hidden] but `inner` [rows x intermediate size], for up to `rows` rows.
// Left uninitialised: every step writes its output whole before it is read.
struct EncoderWorkspace {
  std::mutex mutex;                                // one encode() at a time uses the buffers
  std::size_t rows = 0;                            // guarded by mutex
  AlignedFloats x, q, k, v, context, next, inner;  // guarded by mutex

  // Grows only, and the old contents are lost. Call it with the mutex held and before a
  // ForwardPass copies the buffer pointers. Only the row count is compared, so the config must be
  // the same on every call.
  void reserve(std::size_t wanted_rows, const EncoderConfig& config) {
    if (wanted_rows <= rows) return;
    for (auto* matrix : {&x, &q, &k, &v, &context, &next}) {
      // The old buffer is freed first, so the old and new ones are never held at the same time.
      matrix->reset();
      *matrix = line_aligned_matrix(wanted_rows * config.hidden_size);
    }
    inner.reset();
    inner = line_aligned_matrix(wanted_rows * config.intermediate_size);
    rows = wanted_rows;
  }
};

namespace {

// Gives each text its run of rows: lengths 3 and 5 become {0, 3} and {3, 5}, 8 rows in all. The
// later steps index the embedding tables without checks of their own and rely on the ones made
// here.
Result<std::vector<SequenceSpan>> pack(std::span<const TokenIds> texts, const EncoderConfig& config) {
  std::vector<SequenceSpan> spans;
  std::size_t rows = 0;
  for (const auto& ids : texts) {
    // An empty text would make mean_of_rows divide by zero.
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
    spans.push_back({rows, ids.size()});
    rows += ids.size();
  }
  return spans;
}

// The first failure among the tasks of a step, which run on several threads.
class FirstFailure {
 public:
  // The first failure to take the lock is kept, which need not be that of the lowest task number.
  // Successes return without locking.
  void note(Result<void> result) {
    if (result.has_value()) return;
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(result).error();
  }
  // Reads without the lock, so call it only when the step's tasks have finished.
  Result<void> result() const {
    if (error_) return *error_;
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<Error> error_;  // guarded by mutex_
};

// Every band of every linear layer's shape, planned at load for the thread count.
Result<LinearPlans> plan_linears(const EncoderConfig& config, std::size_t threads) {
  LinearPlans plans;
  const std::size_t hidden = config.hidden_size, inner = config.intermediate_size;
  // The first shape serves query, key, value and the attention output; the other two are the
  // feed-forward's way in and back.
  const std::pair<std::size_t, std::size_t> shapes[] = {{hidden, hidden}, {hidden, inner}, {inner, hidden}};
  for (const auto& [in, out] : shapes) {
    // The same split as in linear_bands, so each band width used there has a plan.
    const Bands bands(out, threads);
    for (std::size_t band = 0; band < bands.count; ++band) {
      if (auto planned = plans.add(in, out, bands.size(band, out)); !planned.has_value()) return planned.error();
    }
  }
  return plans;
}

// One pass over one packed batch. It borrows the workspace's buffers, so it must end before the
// workspace lock is released.
class ForwardPass {
 public:
  struct Parts {
    const EncoderConfig& config;
    const EncoderWeights& weights;
    const LinearPlans& plans;
    ForkJoinPool& threads;
  };

  ForwardPass(const Parts& parts, const EncoderWorkspace& work, std::span<const TokenIds> texts,
              std::vector<SequenceSpan> spans)
      : config_(parts.config),
        weights_(parts.weights),
        plans_(parts.plans),
        threads_(parts.threads),
        texts_(texts),
        spans_(std::move(spans)),
        x_(work.x.get()),
        q_(work.q.get()),
        k_(work.k.get()),
        v_(work.v.get()),
        context_(work.context.get()),
        next_(work.next.get()),
        inner_(work.inner.get()) {
    // Needs at least one span; encode() returns early for an empty batch.
    rows_ = spans_.back().first_row + spans_.back().length;
  }

  Result<std::vector<std::vector<float>>> run() {
    if (auto embedded = embed(); !embedded.has_value()) return embedded.error();
    for (const auto& layer : weights_.layers()) {
      // The three products have the same shape, so one band split fits them all and they can run
      // as a single step.
      auto step = linear_bands({{&layer.query, x_, q_}, {&layer.key, x_, k_}, {&layer.value, x_, v_}});
      if (step.has_value()) step = attend();
      if (step.has_value()) step = linear_bands({{&layer.attention_output, context_, next_}});
      if (!step.has_value()) return step.error();
      add_and_normalize_rows(layer.attention_norm);
      step = linear_bands({{&layer.intermediate, x_, inner_}}, Activation::kGelu);
      if (step.has_value()) step = linear_bands({{&layer.output, inner_, next_}});
      if (!step.has_value()) return step.error();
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
    // Lets a band start in the middle of a text. With lengths 3 and 5, row 4 is position 1 of the
    // second text, as positions restart with each text.
    std::vector<std::pair<const TokenIds*, std::size_t>> text_of_row;
    text_of_row.reserve(rows_);
    for (std::size_t t = 0; t < texts_.size(); ++t) {
      for (std::size_t i = 0; i < texts_[t].size(); ++i) text_of_row.emplace_back(&texts_[t], i);
    }
    const Bands bands(rows_, threads_.size());
    FirstFailure failure;
    threads_.run(bands.count, [&](std::size_t band) {
      const std::size_t first = bands.first(band), count = bands.size(band, rows_);
      for (std::size_t r = first; r < first + count; ++r) {
        const auto [ids, position] = text_of_row[r];
        float* row = x_ + r * hidden;
        // A failure ends this band only; the other bands run on, and the step fails as a whole
        // afterwards.
        if (auto read = weights_.copy_word_row((*ids)[position], {row, hidden}); !read.has_value()) {
          failure.note(with_cause("model.safetensors", read.error()));
          return;
        }
        const float* position_row = weights_.position_embeddings() + (config_.first_position() + position) * hidden;
        const float* type_row = weights_.token_type_embeddings();
        for (std::size_t c = 0; c < hidden; ++c) row[c] = row[c] + position_row[c] + type_row[c];
      }
      // Null because there is no residual yet: the rows are normalised where they stand.
      add_and_normalize(x_ + first * hidden, nullptr, count, hidden, weights_.embedding_norm(), config_.layer_norm_eps);
    });
    return failure.result();
  }

  // Each product split into bands of output columns; all bands of all products run together.
  Result<void> linear_bands(std::initializer_list<Product> products, Activation activation = Activation::kNone) {
    // Taken from the first product, so all products of one call must have the same output width.
    const std::size_t out = products.begin()->weights->out;
    const Bands bands(out, threads_.size());
    FirstFailure failure;
    threads_.run(bands.count * products.size(), [&](std::size_t task) {
      // Tasks count through the bands of one product before the next: with 4 bands, task 6 is band
      // 2 of product 1.
      const Product& product = products.begin()[task / bands.count];
      const std::size_t band = task % bands.count;
      const std::size_t first = bands.first(band), count = bands.size(band, out);
      auto applied = plans_.apply(*product.weights, product.input, rows_, product.output, first, count);
      if (applied.has_value() && activation == Activation::kGelu) {
        // Runs on the columns this task has just written, so no other task touches them and each
        // value is activated once.
        gelu_columns(product.output, rows_, out, first, count);
      }
      failure.note(std::move(applied));
    });
    return failure.result();
  }

  // One task per text and head: with 12 heads, task 14 is head 2 of text 1. Each task is given its
  // own text's span, which keeps texts apart without a mask.
  Result<void> attend() {
    const std::size_t heads = config_.head_count;
    FirstFailure failure;
    threads_.run(spans_.size() * heads, [&](std::size_t task) {
      // Each thread keeps its own scratch vector from task to task, so its capacity is reused.
      thread_local std::vector<float> scores;
      failure.note(attend_head(q_, k_, v_, spans_[task / heads], config_.hidden_size, config_.head_size(), task % heads,
                               context_, scores));
    });
    return failure.result();
  }

  // x = LayerNorm(next + x), row by row.
  void add_and_normalize_rows(const NormWeights& norm) {
    const std::size_t hidden = config_.hidden_size;
    const Bands bands(rows_, threads_.size());
    threads_.run(bands.count, [&](std::size_t band) {
      const std::size_t first = bands.first(band) * hidden;
      add_and_normalize(next_ + first, x_ + first, bands.size(band, rows_), hidden, norm, config_.layer_norm_eps);
    });
    // The result lies in next_, so the pointers trade places and the old x_ becomes the next
    // output buffer. The workspace's own pointers stay as they were; both matrices have the same
    // size.
    std::swap(x_, next_);
  }

  // Reads x_ after the last swap, so it holds the final layer's output. The span {3, 5} averages
  // rows 3 to 7.
  std::vector<float> mean_of_rows(const SequenceSpan& span) const {
    const std::size_t hidden = config_.hidden_size;
    std::vector<float> sum(hidden, 0.0f);
    for (std::size_t r = 0; r < span.length; ++r) {
      const float* row = x_ + (span.first_row + r) * hidden;
      for (std::size_t c = 0; c < hidden; ++c) sum[c] += row[c];
    }
    const float count = static_cast<float>(span.length);
    for (auto& value : sum) value /= count;
    return sum;
  }

  const EncoderConfig& config_;
  const EncoderWeights& weights_;
  const LinearPlans& plans_;
  ForkJoinPool& threads_;
  std::span<const TokenIds> texts_;
  std::vector<SequenceSpan> spans_;
  std::size_t rows_ = 0;
  float *x_, *q_, *k_, *v_, *context_, *next_, *inner_;
};

}  // namespace

Encoder::Encoder(EncoderConfig config, EncoderWeights weights, std::unique_ptr<ForkJoinPool> threads, LinearPlans plans)
    : config_(std::move(config)),
      weights_(std::move(weights)),
      threads_(std::move(threads)),
      plans_(std::move(plans)),
      workspace_(std::make_unique<EncoderWorkspace>()) {}

// Defaulted here because destroying the workspace pointer needs the complete EncoderWorkspace
// type. A moved-from encoder has no workspace or threads, so encode() must not be called on it.
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

Result<Encoder> Encoder::load(const EncoderConfig& config, const std::filesystem::path& weights_path,
                              const EncoderOptions& options) {
  // Created first because its size() is the actual thread count, also when the option is 0, and
  // the weights and plans are both prepared for it.
  auto threads = std::make_unique<ForkJoinPool>(options.threads, kHelperThreadName);
  auto weights = EncoderWeights::load(config, weights_path, threads->size());
  if (!weights.has_value()) return weights.error();
  auto plans = plan_linears(config, threads->size());
  if (!plans.has_value()) return plans.error();
  return Encoder(config, std::move(weights).value(), std::move(threads), std::move(plans).value());
}

// Input is checked before the lock is taken, so a bad batch fails without waiting for another
// call's pass.
Result<std::vector<std::vector<float>>> Encoder::encode(std::span<const TokenIds> texts) const {
  auto spans = pack(texts, config_);
  if (!spans.has_value()) return spans.error();
  if (spans->empty()) return std::vector<std::vector<float>>{};
  // Held until the pass has returned vectors of its own, so the next caller may overwrite the
  // buffers.
  std::lock_guard lock(workspace_->mutex);
  workspace_->reserve(spans->back().first_row + spans->back().length, config_);
  return ForwardPass({config_, weights_, plans_, *threads_}, *workspace_, texts, std::move(spans).value()).run();
}

}  // namespace cairn::encoder
