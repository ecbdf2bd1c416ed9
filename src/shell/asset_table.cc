/*
 * Finds an embedded file by its path and unpacks its brotli bytes into a string. A lookup hashes
 * the path to one slot, takes the asset index stored there and compares that asset's path with the
 * one asked for. Unpacking trusts the recorded size only to allocate the output in one go; the
 * decoder then has to end exactly at that size and at the last input byte, or the caller gets an
 * error naming the asset.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <memory>
#include <new>

#include "shell/asset_hash.h"

namespace cairn::shell {
namespace {

// Frees the decoder on each early return of decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

Error decompress_error(const EmbeddedAsset& asset, std::string_view reason) {
  std::string message = "could not decompress the embedded asset ";
  message.append(asset.path).append(": ").append(reason);
  return Error{std::move(message)};
}

}  // namespace

std::size_t AssetTable::slot(std::string_view path) const {
  // The seed must be the one the bucket seeds and slots were computed for; with another, stored
  // paths land in wrong slots and are not found.
  const std::uint64_t hash = asset_hash::hash_path(path, key_seed_);
  const auto bucket = asset_hash::bucket_of(hash, static_cast<std::uint32_t>(bucket_seeds_.size()));
  return asset_hash::slot_of(hash, bucket_seeds_[bucket], static_cast<std::uint32_t>(slots_.size()));
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // With no buckets the computed bucket is 0, and reading its seed would run past the end, so this
  // comes before slot().
  if (slots_.empty() || bucket_seeds_.empty()) return nullptr;
  const std::uint32_t index = slots_[slot(path)];
  // A slot whose index points past the assets counts as a miss.
  if (index >= assets_.size()) return nullptr;
  const EmbeddedAsset& asset = assets_[index];
  return asset.path == path ? &asset : nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // Even an empty file compresses to at least one byte, so no bytes at all means a cut-off stream.
  if (asset.brotli.empty()) return decompress_error(asset, "the compressed data ends early");
  std::string out;
  try {
    out.resize(asset.size);
  } catch (const std::exception&) {
    return decompress_error(asset, "not enough memory");
  }
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (decoder == nullptr) return decompress_error(asset, "not enough memory");

  std::size_t available_in = asset.brotli.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.brotli.data());
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // The decoder may stop on a full buffer before it has read the end of the stream; one spare
    // byte tells an exact fit from content longer than recorded.
    std::uint8_t spare = 0;
    // With a recorded size of 5 and content of 6 bytes, the first call fills all 5 and this one
    // puts the sixth in the spare, leaving spare_out at 0.
    std::size_t spare_out = 1;
    std::uint8_t* next_spare = &spare;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &spare_out, &next_spare, nullptr);
    if (spare_out == 0) return decompress_error(asset, "the content is longer than its recorded size");
  }
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Input left over after the stream's end.
      if (available_in != 0) return decompress_error(asset, "the compressed data is corrupt");
      // A recorded size of 10 and a stream of 7 bytes leave 3 here.
      if (available_out != 0) return decompress_error(asset, "the content is shorter than its recorded size");
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return decompress_error(asset, "the compressed data ends early");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return decompress_error(asset, "the content is longer than its recorded size");
    case BROTLI_DECODER_RESULT_ERROR:
      break;
  }
  return decompress_error(asset, "the compressed data is corrupt");
}

}  // namespace cairn::shell
