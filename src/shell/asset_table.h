#pragma once

// The files of a web interface compressed into the executable at build time. The build tool
// (tools/embed_assets.cc, driven by cairn_embed_assets() in cmake/EmbedAssets.cmake) writes a
// function returning one constant AssetTable over static arrays, so a table owns nothing, needs no
// start-up work and may be read from any thread.
//
// Lookup is by exact path through a minimal perfect hash built by the tool: one hash of the path,
// one bucket seed, one slot, one comparison of the stored path. Every path lands in some slot, so
// the comparison is what refuses paths that are not in the table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cairn::shell {

struct EmbeddedAsset {
  std::string_view path;    // "/" then the path below the embedded folder, "/"-separated
  std::string_view brotli;  // the file's bytes, brotli-compressed
  std::size_t size = 0;     // the file's byte count before compression
};

class AssetTable {
 public:
  // An empty table.
  constexpr AssetTable() = default;

  // `assets` sorted by path; `bucket_seeds` and `slots` as the tool computed them for `key_seed`:
  // slots[slot] is the index in `assets` of the one path that hashes to that slot.
  constexpr AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::uint32_t> bucket_seeds,
                       std::span<const std::uint32_t> slots, std::uint64_t key_seed)
      : assets_(assets), bucket_seeds_(bucket_seeds), slots_(slots), key_seed_(key_seed) {}

  // The asset stored under exactly `path`, or null.
  const EmbeddedAsset* find(std::string_view path) const;

  // The one slot in which `path` could be stored; the table must not be empty.
  std::size_t slot(std::string_view path) const;

  std::size_t size() const { return assets_.size(); }
  bool empty() const { return assets_.empty(); }

  // Every asset, sorted by path.
  std::span<const EmbeddedAsset> assets() const { return assets_; }
  auto begin() const { return assets_.begin(); }
  auto end() const { return assets_.end(); }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::uint32_t> bucket_seeds_;
  std::span<const std::uint32_t> slots_;
  std::uint64_t key_seed_ = 0;
};

// The asset's original bytes. Corrupt compressed bytes, or a result whose length differs from the
// recorded size, give an error naming the asset; never a crash.
Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace cairn::shell
