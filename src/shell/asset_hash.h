#pragma once

// The hash behind the embedded asset table's perfect hash. The build tool that compresses the web
// interface (tools/embed_assets.cc) and AssetTable::find must compute exactly the same numbers, so
// both include this header and nothing else defines them. Header-only on purpose: the tool is built
// before any library of ours. Pure functions; any thread.
//
// A path is hashed once to 64 bits. The high half picks the path's bucket; the bucket's seed, mixed
// with the whole hash, picks the slot. The tool chooses a seed per bucket so that no two paths share
// a slot, and a key seed for the whole table in case two paths ever share all 64 bits.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cairn::shell::asset_hash {

inline constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// The finaliser of SplitMix64: every input bit reaches every output bit.
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// Maps a 32-bit value evenly onto [0, n) without a division.
constexpr std::uint32_t reduce(std::uint32_t x, std::uint32_t n) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * n) >> 32);
}

// Eight bytes at a time, read little-endian on every machine so that the numbers never depend on
// where the tool ran.
inline std::uint64_t load_word(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, count);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline std::uint64_t hash_path(std::string_view path, std::uint64_t key_seed) {
  std::uint64_t h = key_seed ^ (path.size() * kMultiplier);
  const char* at = path.data();
  std::size_t left = path.size();
  for (; left >= 8; at += 8, left -= 8) {
    h = (h ^ load_word(at, 8)) * kMultiplier;
    h ^= h >> 29;
  }
  if (left > 0) {
    // The last eight bytes, overlapping the words already taken, spare a copy of variable length.
    const std::uint64_t tail = path.size() >= 8 ? load_word(path.data() + path.size() - 8, 8) : load_word(at, left);
    h = (h ^ tail) * kMultiplier;
    h ^= h >> 29;
  }
  return mix(h);
}

constexpr std::uint32_t bucket_of(std::uint64_t hash, std::uint32_t bucket_count) {
  return reduce(static_cast<std::uint32_t>(hash >> 32), bucket_count);
}

constexpr std::uint32_t slot_of(std::uint64_t hash, std::uint32_t bucket_seed, std::uint32_t slot_count) {
  return reduce(static_cast<std::uint32_t>(mix(hash ^ (bucket_seed * kMultiplier)) >> 32), slot_count);
}

}  // namespace cairn::shell::asset_hash
