// embed_assets: the build step that puts a web interface into the executable.
//
//   embed_assets <output.cc> <function> <folder>
//
// Compresses every regular file below <folder> with brotli and writes a C++ source file defining
// `const cairn::shell::AssetTable& <function>()` (the name may carry namespaces, "a::b::name")
// over constant arrays: each asset's path ("/" + its "/"-separated path below the folder), its
// compressed bytes and its size, plus the seeds of a minimal perfect hash of the paths. Files are
// taken in path order and the hash is searched deterministically, so the same folder always gives
// the same output. The bytes are written as octal-escaped string literals, which g++ reads far
// faster than brace lists of integers.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/asset_hash.h"

namespace {

namespace fs = std::filesystem;
namespace hash = cairn::shell::asset_hash;

// The densest window brotli offers; the decoder sizes its buffer to the content, not the window.
constexpr int kQuality = 11;
constexpr int kWindowBits = 24;

// Paths per bucket on average. Larger buckets keep the seed table small; four still lets the
// search place every bucket quickly when the biggest go first.
constexpr std::size_t kPathsPerBucket = 4;
constexpr std::uint64_t kKeySeedTries = 64;

struct Asset {
  std::string path;  // "/" + path below the folder
  fs::path file;
  std::string brotli;
  std::size_t size = 0;
  std::string error;  // set when the file could not be read or compressed
};

struct PerfectHash {
  std::uint64_t key_seed = 0;
  std::vector<std::uint32_t> bucket_seeds;
  std::vector<std::uint32_t> slots;  // slot -> index of the asset
};

std::optional<std::vector<Asset>> list_assets(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::cerr << "embed_assets: " << folder.string() << " is not a folder\n";
    return std::nullopt;
  }
  std::vector<Asset> assets;
  fs::recursive_directory_iterator it(folder, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    Asset asset;
    asset.path = "/" + it->path().lexically_relative(folder).generic_string();
    asset.file = it->path();
    assets.push_back(std::move(asset));
  }
  if (error) {
    std::cerr << "embed_assets: could not list " << folder.string() << ": " << error.message() << "\n";
    return std::nullopt;
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

void compress(Asset& asset) {
  std::ifstream in(asset.file, std::ios::binary);
  if (!in.is_open()) {
    asset.error = "could not open " + asset.file.string();
    return;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    asset.error = "could not read " + asset.file.string();
    return;
  }
  asset.size = content.size();
  std::size_t encoded_size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(content.size()), 16);
  asset.brotli.resize(encoded_size);
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &encoded_size,
                             reinterpret_cast<std::uint8_t*>(asset.brotli.data()))) {
    asset.error = "could not compress " + asset.file.string();
    return;
  }
  asset.brotli.resize(encoded_size);
}

// Quality 11 is slow; files are compressed side by side.
bool compress_all(std::vector<Asset>& assets) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < assets.size(); i = next++) compress(assets[i]);
  };
  const std::size_t thread_count =
      std::min<std::size_t>(assets.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < thread_count; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  bool ok = true;
  for (const Asset& asset : assets) {
    if (asset.error.empty()) continue;
    std::cerr << "embed_assets: " << asset.error << "\n";
    ok = false;
  }
  return ok;
}

// Hash and displace: paths fall into buckets by hash; the biggest buckets are placed first, each
// with the first seed that sends all its paths to distinct free slots. Every slot ends up used.
std::optional<PerfectHash> try_key_seed(const std::vector<Asset>& assets, std::uint64_t key_seed) {
  const auto count = static_cast<std::uint32_t>(assets.size());
  const auto bucket_count = static_cast<std::uint32_t>((assets.size() + kPathsPerBucket - 1) / kPathsPerBucket);
  std::vector<std::uint64_t> hashes;
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < count; ++i) {
    hashes.push_back(hash::hash_path(assets[i].path, key_seed));
    buckets[hash::bucket_of(hashes[i], bucket_count)].push_back(i);
  }
  std::vector<std::uint32_t> order(bucket_count);
  for (std::uint32_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result{key_seed, std::vector<std::uint32_t>(bucket_count, 0),
                     std::vector<std::uint32_t>(count, UINT32_MAX)};
  // A lone path late in the search looks for the last free slots; this many tries fail only if
  // two paths share all 64 bits of their hash.
  const std::uint64_t max_seed = std::max<std::uint64_t>(std::uint64_t{1} << 16, std::uint64_t{64} * count);
  std::vector<std::uint32_t> wanted;
  for (const std::uint32_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint64_t seed = 0; seed < max_seed && !placed; ++seed) {
      wanted.clear();
      for (const std::uint32_t i : members) {
        const std::uint32_t slot = hash::slot_of(hashes[i], static_cast<std::uint32_t>(seed), count);
        if (result.slots[slot] != UINT32_MAX || std::find(wanted.begin(), wanted.end(), slot) != wanted.end()) break;
        wanted.push_back(slot);
      }
      if (wanted.size() != members.size()) continue;
      for (std::size_t k = 0; k < members.size(); ++k) result.slots[wanted[k]] = members[k];
      result.bucket_seeds[b] = static_cast<std::uint32_t>(seed);
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

std::optional<PerfectHash> build_perfect_hash(const std::vector<Asset>& assets) {
  if (assets.empty()) return PerfectHash{};
  for (std::uint64_t key_seed = 0; key_seed < kKeySeedTries; ++key_seed) {
    if (auto found = try_key_seed(assets, key_seed)) return found;
  }
  std::cerr << "embed_assets: found no perfect hash for " << assets.size() << " paths\n";
  return std::nullopt;
}

// Appends `bytes` as adjacent string literals of about `line_chars` source characters each. Every
// byte outside printable ASCII, and '"', '\\' and '?' (no trigraph can form), becomes a three-digit
// octal escape, so a digit after it is never read as part of it.
void append_literal(std::string& out, std::string_view bytes, std::string_view indent, std::size_t line_chars) {
  out.append(indent).push_back('"');
  std::size_t on_line = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out.push_back(static_cast<char>(byte));
      on_line += 1;
    } else {
      const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                             static_cast<char>('0' + (byte & 7))};
      out.append(escape, sizeof escape);
      on_line += 4;
    }
    if (on_line >= line_chars && i + 1 < bytes.size()) {
      out.append("\"\n").append(indent).push_back('"');
      on_line = 0;
    }
  }
  out.push_back('"');
}

void append_array(std::string& out, std::string_view name, const std::vector<std::uint32_t>& values) {
  out.append("constexpr std::uint32_t ").append(name).append("[] = {");
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.append(i % 12 == 0 ? "\n    " : " ").append(std::to_string(values[i])).append(",");
  }
  out.append("\n};\n\n");
}

bool valid_function_name(std::string_view name) {
  if (name.empty() || name.starts_with(':') || name.ends_with(':')) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && c != ':') return false;
    if (c >= '0' && c <= '9' && (i == 0 || name[i - 1] == ':')) return false;
  }
  return name.find(":::") == std::string_view::npos;
}

std::string generate(const std::vector<Asset>& assets, const PerfectHash& table, std::string_view function) {
  std::string out;
  out.append(
      "// Generated by embed_assets at build time; do not edit.\n\n"
      "#include <cstdint>\n#include <string_view>\n\n#include \"shell/asset_table.h\"\n\nnamespace {\n\n");
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out.append("constexpr char kAsset").append(std::to_string(i)).append("[] =\n");
    append_literal(out, assets[i].brotli, "    ", 120);
    out.append(";\n\n");
  }
  if (!assets.empty()) {
    out.append("constexpr cairn::shell::EmbeddedAsset kAssets[] = {\n");
    for (std::size_t i = 0; i < assets.size(); ++i) {
      out.append("    {std::string_view(");
      append_literal(out, assets[i].path, "", SIZE_MAX);
      out.append(", ").append(std::to_string(assets[i].path.size()));
      out.append("), std::string_view(kAsset").append(std::to_string(i)).append(", ");
      out.append(std::to_string(assets[i].brotli.size())).append("), ");
      out.append(std::to_string(assets[i].size)).append("},\n");
    }
    out.append("};\n\n");
    append_array(out, "kBucketSeeds", table.bucket_seeds);
    append_array(out, "kSlots", table.slots);
    out.append("constexpr cairn::shell::AssetTable kTable(kAssets, kBucketSeeds, kSlots, ");
    out.append(std::to_string(table.key_seed)).append("u);\n\n");
  } else {
    out.append("constexpr cairn::shell::AssetTable kTable;\n\n");
  }
  out.append("}  // namespace\n\n");

  const std::size_t split = function.rfind("::");
  const std::string_view scope = split == std::string_view::npos ? std::string_view() : function.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? function : function.substr(split + 2);
  if (!scope.empty()) out.append("namespace ").append(scope).append(" {\n\n");
  out.append("const cairn::shell::AssetTable& ").append(name).append("() { return kTable; }\n");
  if (!scope.empty()) out.append("\n}  // namespace ").append(scope).append("\n");
  return out;
}

// Written beside the output and renamed over it, so a failed run never leaves half a file.
bool write_file(const fs::path& path, const std::string& content) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::cerr << "embed_assets: could not write " << temporary.string() << "\n";
      return false;
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    std::cerr << "embed_assets: could not rename " << temporary.string() << ": " << error.message() << "\n";
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <output.cc> <function> <folder>\n";
    return 2;
  }
  const fs::path output = argv[1];
  const std::string_view function = argv[2];
  if (!valid_function_name(function)) {
    std::cerr << "embed_assets: not a C++ function name: " << function << "\n";
    return 2;
  }
  auto assets = list_assets(argv[3]);
  if (!assets.has_value() || !compress_all(*assets)) return 1;
  const auto table = build_perfect_hash(*assets);
  if (!table.has_value()) return 1;
  return write_file(output, generate(*assets, *table, function)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
