// Finding an embedded asset by path: the table's perfect hash against the ordered and hashed maps
// of the standard library, over every path of a 131-file web interface, looked up in a shuffled
// order so that neither side profits from walking the paths in sorted order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cairn_bench_assets.h"
#include "shell/asset_table.h"

namespace {

using cairn::shell::AssetTable;
using cairn::shell::EmbeddedAsset;

const AssetTable& table() { return cairn::bench::bench_assets(); }

// Owned copies, so that no side compares a path with itself by address.
const std::vector<std::string>& lookups() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (const EmbeddedAsset& asset : table()) out.emplace_back(asset.path);
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
  }();
  return paths;
}

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <class Find>
void run_lookups(benchmark::State& state, Find find) {
  const auto& paths = lookups();
  for (const std::string& path : paths) {
    if (find(path) == nullptr) {
      state.SkipWithError(("not found: " + path).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const std::string& path : paths) benchmark::DoNotOptimize(find(path));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}

void BM_PerfectHashFind(benchmark::State& state) {
  run_lookups(state, [](std::string_view path) { return table().find(path); });
}
BENCHMARK(BM_PerfectHashFind);

void BM_BaselineStdMapFind(benchmark::State& state) {
  std::map<std::string, const EmbeddedAsset*, std::less<>> by_path;
  for (const EmbeddedAsset& asset : table()) by_path.emplace(asset.path, &asset);
  run_lookups(state, [&](std::string_view path) -> const EmbeddedAsset* {
    const auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : it->second;
  });
}
BENCHMARK(BM_BaselineStdMapFind);

void BM_BaselineUnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, const EmbeddedAsset*, TransparentHash, std::equal_to<>> by_path;
  for (const EmbeddedAsset& asset : table()) by_path.emplace(asset.path, &asset);
  run_lookups(state, [&](std::string_view path) -> const EmbeddedAsset* {
    const auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : it->second;
  });
}
BENCHMARK(BM_BaselineUnorderedMapFind);

}  // namespace
