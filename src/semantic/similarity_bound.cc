#include "semantic/similarity_bound.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace cairn::semantic {
namespace {

// Notes and centroids alike are quantised to integers in [-kRange, kRange].
constexpr int kRange = 31;
constexpr std::size_t kValuesPerRow = 4;
constexpr std::size_t kRows = kEmbeddingDimension / kValuesPerRow;
constexpr std::size_t kBlockBytes = kEmbeddingDimension * CentroidBounds::kClustersPerBlock;
constexpr std::size_t kMostNotes = 4;
// Rows of byte products added in 16 bits before they are widened to 32.
constexpr std::size_t kRowsPerWidening = 8;
static_assert(kRows % kRowsPerWidening == 0);

// The worst relative rounding of a single-precision sum of 384 products: 384 u / (1 - 384 u) with
// u = 2^-24 is 2.2889e-5. Values underflowing on the way add at most 384 * 2^-150 on top, far inside the
// slack below.
constexpr float kDotRounding = 2.3e-5f;
// The limit is worked out in a few single-precision steps, each off by at most 2^-24 of its size. A
// slack of 2^-10 of the magnitudes involved covers them many times over; since a pair that can reach the
// threshold has magnitudes of at least the threshold, it also covers any underflow.
constexpr float kSlack = 1.0f / 1024.0f;
// Double-precision sums of squares of at most 384 terms are off by far less than 2^-40 relative.
constexpr double kDoubleSlack = 1.0 / 1099511627776.0;  // 2^-40

float float_at_least(double value) {
  float rounded = static_cast<float>(value);
  if (static_cast<double>(rounded) < value) rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
  return rounded;
}

bool is_tame(std::span<const float> vector) {
  bool tame = true;  // no early exit, so that the loop is vectorised
  for (const float value : vector) tame &= std::fabs(value) <= kTameMagnitude;  // false for NaN
  return tame;
}

constexpr std::size_t kPartialSums = 8;

struct Quantised {
  std::array<std::int8_t, kEmbeddingDimension> integers{};
  double scale = 0.0;
  double length = 0.0;  // upper limits, as the fields of QuantisedNote
  double error_length = 0.0;
  double rounded_length = 0.0;  // of scale * integers
};

// A tame vector of kEmbeddingDimension values as integers in [-range, range] times one scale. Any
// choice of integers is sound, since the errors are measured afterwards: they are worked out in double
// precision, where a float's square is exact and each further step is off by at most 2^-53 relative
// (in whatever order the squares are added); the margins added on top cover those steps.
Quantised quantise(std::span<const float> vector, int range) {
  Quantised out;
  // Partial results in independent lanes, which the compiler turns into vector instructions.
  float largests[kPartialSums] = {};
  for (std::size_t first = 0; first < kEmbeddingDimension; first += kPartialSums) {
    for (std::size_t lane = 0; lane < kPartialSums; ++lane) {
      largests[lane] = std::max(largests[lane], std::fabs(vector[first + lane]));
    }
  }
  const float largest = *std::max_element(std::begin(largests), std::end(largests));
  if (largest == 0.0f) return out;
  out.scale = static_cast<double>(largest) / range;
  const float inverse = static_cast<float>(range / static_cast<double>(largest));
  int integers[kEmbeddingDimension];
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
    const float scaled = vector[index] * inverse;
    integers[index] = std::clamp(static_cast<int>(scaled + std::copysign(0.5f, scaled)), -range, range);
    out.integers[index] = static_cast<std::int8_t>(integers[index]);
  }
  double squares[kPartialSums] = {};
  double error_squares[kPartialSums] = {};
  int integer_squares[kPartialSums] = {};
  for (std::size_t first = 0; first < kEmbeddingDimension; first += kPartialSums) {
    for (std::size_t lane = 0; lane < kPartialSums; ++lane) {
      const double value = vector[first + lane];
      const int integer = integers[first + lane];
      const double error = value - out.scale * integer;
      squares[lane] += value * value;
      error_squares[lane] += error * error;
      integer_squares[lane] += integer * integer;
    }
  }
  double square_sum = 0.0;
  double error_square_sum = 0.0;
  int integer_square_sum = 0;  // at most 384 * 31^2
  for (std::size_t lane = 0; lane < kPartialSums; ++lane) {
    square_sum += squares[lane];
    error_square_sum += error_squares[lane];
    integer_square_sum += integer_squares[lane];
  }
  out.length = std::sqrt(square_sum) * (1.0 + kDoubleSlack);
  // Each error is off by at most 2^-52 of (|value| + scale): the length of those mistakes is at most
  // 2^-52 (length + sqrt(384) scale).
  out.error_length =
      std::sqrt(error_square_sum) * (1.0 + kDoubleSlack) + std::ldexp(out.length + 20.0 * out.scale, -50);
  out.rounded_length = out.scale * std::sqrt(static_cast<double>(integer_square_sum)) * (1.0 + kDoubleSlack);
  return out;
}

// sums[n][k]: the sum over all values of note n's bytes times centroid k's signed bytes.
void block_sums_plain(std::span<const QuantisedNote* const> notes, const std::uint8_t* block,
                      std::int32_t (*sums)[CentroidBounds::kClustersPerBlock]) {
  for (std::size_t note = 0; note < notes.size(); ++note) {
    const std::uint8_t* values = notes[note]->values.data();
    for (std::size_t lane = 0; lane < CentroidBounds::kClustersPerBlock; ++lane) {
      std::int32_t sum = 0;
      for (std::size_t row = 0; row < kRows; ++row) {
        for (std::size_t at = 0; at < kValuesPerRow; ++at) {
          const auto centroid = static_cast<std::int8_t>(block[row * 32 + lane * kValuesPerRow + at]);
          sum += values[row * kValuesPerRow + at] * centroid;
        }
      }
      sums[note][lane] = sum;
    }
  }
}

// The same with AVX2: per row, the note's four bytes against the eight centroids' four bytes each. A
// byte product pair is at most 2 * 63 * 31 = 3906, so eight rows of them add up within 16 bits (31248)
// before they are widened: no step saturates and the sums are those of block_sums_plain exactly.
// Widening takes the same multiply unit as the byte products, so doing it once every eight rows
// instead of every two leaves that unit a quarter less to do.
template <std::size_t kNotes>
__attribute__((target("avx2"))) void block_sums_avx2(std::span<const QuantisedNote* const> notes,
                                                     const std::uint8_t* block,
                                                     std::int32_t (*sums)[CentroidBounds::kClustersPerBlock]) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i totals[kNotes];
  const std::uint8_t* values[kNotes];
#pragma GCC unroll 4
  for (std::size_t note = 0; note < kNotes; ++note) {
    totals[note] = _mm256_setzero_si256();
    values[note] = notes[note]->values.data();
  }
  for (std::size_t first_row = 0; first_row < kRows; first_row += kRowsPerWidening) {
    __m256i pairs[kNotes];
#pragma GCC unroll 4
    for (std::size_t note = 0; note < kNotes; ++note) pairs[note] = _mm256_setzero_si256();
    for (std::size_t row = first_row; row < first_row + kRowsPerWidening; row += 2) {
      const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + row * 32));
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + row * 32 + 32));
#pragma GCC unroll 4
      for (std::size_t note = 0; note < kNotes; ++note) {
        std::int32_t four[2];
        std::memcpy(four, values[note] + row * kValuesPerRow, sizeof four);
        pairs[note] =
            _mm256_add_epi16(pairs[note], _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_set1_epi32(four[0]), first),
                                                           _mm256_maddubs_epi16(_mm256_set1_epi32(four[1]), second)));
      }
    }
#pragma GCC unroll 4
    for (std::size_t note = 0; note < kNotes; ++note) {
      totals[note] = _mm256_add_epi32(totals[note], _mm256_madd_epi16(pairs[note], ones));
    }
  }
#pragma GCC unroll 4
  for (std::size_t note = 0; note < kNotes; ++note) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[note]), totals[note]);
  }
}

// The per-centroid figures of one block, lane by lane.
struct BlockLengths {
  const float* scales;
  const std::int32_t* value_sums;
  const float* lengths;
  const float* error_lengths;
  const float* rounded_lengths;
};

// Bit k of masks[n]: whether the limit of note n with centroid k reaches the threshold. The limit is
//   approximate + |approximate| slack + bound (1 + slack)
// where approximate is the scaled integer dot product and bound is
//   |a| |centroid error| + |note error| |rounded centroid| + kDotRounding |a| |c|,
// which covers |true - approximate| and the rounding of the float dot product.
void reach_masks_plain(std::span<const QuantisedNote* const> notes,
                       const std::int32_t (*sums)[CentroidBounds::kClustersPerBlock], const BlockLengths& block,
                       float threshold, unsigned* masks) {
  for (std::size_t index = 0; index < notes.size(); ++index) {
    const QuantisedNote& note = *notes[index];
    unsigned mask = 0;
    for (std::size_t lane = 0; lane < CentroidBounds::kClustersPerBlock; ++lane) {
      // Without the notes' offset; below 2^24 in size, so exact as a float.
      const std::int32_t integer_dot = sums[index][lane] - QuantisedNote::kOffset * block.value_sums[lane];
      const float approximate = static_cast<float>(integer_dot) * (note.scale * block.scales[lane]);
      const float bound = note.length * block.error_lengths[lane] + note.error_length * block.rounded_lengths[lane] +
                          kDotRounding * (note.length * block.lengths[lane]);
      const float limit = approximate + std::fabs(approximate) * kSlack + bound * (1.0f + kSlack);
      if (limit >= threshold) mask |= 1u << lane;
    }
    masks[index] = mask;
  }
}

// The same eight lanes at a time.
__attribute__((target("avx2"))) void reach_masks_avx2(std::span<const QuantisedNote* const> notes,
                                                      const std::int32_t (*sums)[CentroidBounds::kClustersPerBlock],
                                                      const BlockLengths& block, float threshold, unsigned* masks) {
  const __m256i offsets = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block.value_sums)),
                                             _mm256_set1_epi32(QuantisedNote::kOffset));
  const __m256 scales = _mm256_loadu_ps(block.scales);
  const __m256 lengths = _mm256_loadu_ps(block.lengths);
  const __m256 error_lengths = _mm256_loadu_ps(block.error_lengths);
  const __m256 rounded_lengths = _mm256_loadu_ps(block.rounded_lengths);
  const __m256 sign_bits = _mm256_set1_ps(-0.0f);
  for (std::size_t index = 0; index < notes.size(); ++index) {
    const QuantisedNote& note = *notes[index];
    const __m256i integer_dot =
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums[index])), offsets);
    const __m256 approximate =
        _mm256_mul_ps(_mm256_cvtepi32_ps(integer_dot), _mm256_mul_ps(_mm256_set1_ps(note.scale), scales));
    const __m256 note_length = _mm256_set1_ps(note.length);
    const __m256 bound =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(note_length, error_lengths),
                                    _mm256_mul_ps(_mm256_set1_ps(note.error_length), rounded_lengths)),
                      _mm256_mul_ps(_mm256_set1_ps(kDotRounding), _mm256_mul_ps(note_length, lengths)));
    const __m256 limit = _mm256_add_ps(
        _mm256_add_ps(approximate, _mm256_mul_ps(_mm256_andnot_ps(sign_bits, approximate), _mm256_set1_ps(kSlack))),
        _mm256_mul_ps(bound, _mm256_set1_ps(1.0f + kSlack)));
    masks[index] =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(limit, _mm256_set1_ps(threshold), _CMP_GE_OQ)));
  }
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

}  // namespace

QuantisedNote quantise_note(std::span<const float> vector) {
  QuantisedNote note;
  note.values.assign(kEmbeddingDimension, QuantisedNote::kOffset);
  note.tame = vector.size() == kEmbeddingDimension && is_tame(vector);
  if (!note.tame) return note;
  const Quantised quantised = quantise(vector, kRange);
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
    note.values[index] = static_cast<std::uint8_t>(quantised.integers[index] + QuantisedNote::kOffset);
  }
  note.scale = static_cast<float>(quantised.scale);
  note.length = float_at_least(quantised.length);
  note.error_length = float_at_least(quantised.error_length);
  note.rounded_length = float_at_least(quantised.rounded_length);
  return note;
}

void CentroidBounds::make_room(std::size_t cluster) {
  if (cluster == scales_.size()) {
    blocks_.resize(blocks_.size() + kBlockBytes, 0);
    for (auto* field : {&scales_, &lengths_, &error_lengths_, &rounded_lengths_}) {
      field->resize(field->size() + kClustersPerBlock, 0.0f);
    }
    value_sums_.resize(value_sums_.size() + kClustersPerBlock, 0);
    tame_.resize(tame_.size() + kClustersPerBlock, 1);
  }
}

void CentroidBounds::set(std::size_t cluster, std::span<const float> centroid) {
  set_quantised(cluster, quantise_note(centroid));
}

void CentroidBounds::set_quantised(std::size_t cluster, const QuantisedNote& centroid) {
  make_room(cluster);
  // An untame centroid is never ruled out; its bytes are zeros.
  tame_[cluster] = centroid.tame ? 1 : 0;
  std::uint8_t* block = &blocks_[(cluster / kClustersPerBlock) * kBlockBytes];
  const std::size_t lane = cluster % kClustersPerBlock;
  std::int32_t sum = 0;
  for (std::size_t index = 0; index < kEmbeddingDimension; ++index) {
    const int integer = static_cast<int>(centroid.values[index]) - QuantisedNote::kOffset;
    sum += integer;
    block[(index / kValuesPerRow) * 32 + lane * kValuesPerRow + index % kValuesPerRow] =
        static_cast<std::uint8_t>(static_cast<std::int8_t>(integer));
  }
  value_sums_[cluster] = sum;
  scales_[cluster] = centroid.scale;
  lengths_[cluster] = centroid.length;
  error_lengths_[cluster] = centroid.error_length;
  rounded_lengths_[cluster] = centroid.rounded_length;
}

void CentroidBounds::may_reach(std::span<const QuantisedNote* const> notes, std::size_t block, float threshold,
                               unsigned* masks) const {
  std::int32_t sums[kMostNotes][CentroidBounds::kClustersPerBlock];
  const std::uint8_t* bytes = &blocks_[block * kBlockBytes];
  const std::size_t first = block * kClustersPerBlock;
  const BlockLengths lengths{&scales_[first], &value_sums_[first], &lengths_[first], &error_lengths_[first],
                             &rounded_lengths_[first]};
  if (!has_avx2()) {
    block_sums_plain(notes, bytes, sums);
    reach_masks_plain(notes, sums, lengths, threshold, masks);
    return;
  }
  switch (notes.size()) {
    case 1:
      block_sums_avx2<1>(notes, bytes, sums);
      break;
    case 2:
      block_sums_avx2<2>(notes, bytes, sums);
      break;
    case 3:
      block_sums_avx2<3>(notes, bytes, sums);
      break;
    default:
      block_sums_avx2<4>(notes, bytes, sums);
      break;
  }
  reach_masks_avx2(notes, sums, lengths, threshold, masks);
}

}  // namespace cairn::semantic
