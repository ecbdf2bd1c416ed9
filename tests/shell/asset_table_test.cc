/*
 * Tests a path-to-file table whose entries hold brotli-compressed content, using one fixed set of
 * test assets. The first tests pin the table's order and its lookup: a path maps to a slot, and
 * the entry in that slot is returned when its stored path matches. Near misses and probes that
 * share a slot with an asset then have to come back as null. The last tests take entries on to
 * decompress, which gives the bytes or an error naming the asset's path.
 */
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cairn_test_assets.h"

namespace cairn::shell {
namespace {

using namespace std::string_view_literals;

// The lookup test compares entry addresses, so iteration and find have to go through the same
// table object, not copies.
const AssetTable& table() { return cairn::testing::test_assets(); }

std::set<std::string, std::less<>> known_paths() {
  std::set<std::string, std::less<>> paths;
  for (const EmbeddedAsset& asset : table()) paths.emplace(asset.path);
  return paths;
}

TEST(AssetTable, HoldsEveryFileOfTheFolderSortedByPath) {
  std::vector<std::string> paths;
  for (const EmbeddedAsset& asset : table()) paths.emplace_back(asset.path);
  // The order is plain byte order: upper case sorts before lower case, so "/LICENSE" comes first,
  // and a name sorts before its own extensions, as "/fonts/a.woff" does before "/fonts/a.woff2". A
  // file added to the folder needs its line at that position and a higher count below.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/LICENSE",           "/about.html",         "/assets/app.js",  "/assets/app.js.map",
                       "/assets/style.css",  "/assets/worker.mjs",  "/data/blob.xyz",  "/data/config.json",
                       "/docs/index.html",   "/docs/setup.html",    "/empty.txt",      "/fonts/a.otf",
                       "/fonts/a.ttf",       "/fonts/a.woff",       "/fonts/a.woff2",  "/icons/anim.gif",
                       "/icons/favicon.ico", "/icons/logo.png",     "/icons/logo.svg", "/icons/photo.jpeg",
                       "/icons/photo.jpg",   "/icons/pic.webp",     "/index.html",     "/manual.pdf",
                       "/models/hands.task", "/models/weights.bin", "/read me.txt",    "/wasm/engine.wasm",
                   }));
  EXPECT_EQ(table().size(), 28u);
}

TEST(AssetTable, FindsEveryPathInASlotOfItsOwn) {
  std::set<std::size_t> slots;
  for (const EmbeddedAsset& asset : table()) {
    // Compares addresses, so a match on an equal entry elsewhere in the table would not pass.
    EXPECT_EQ(table().find(asset.path), &asset) << asset.path;
    const std::size_t slot = table().slot(asset.path);
    EXPECT_LT(slot, table().size()) << asset.path;
    slots.insert(slot);
  }
  // Slots below size() with no repeats mean that the 28 paths fill slots 0 to 27 exactly, without
  // gaps.
  EXPECT_EQ(slots.size(), table().size());
}

// The table is minimal: every path lands in a slot that holds some asset, so each of these checks
// that the stored path is compared before anything is returned.
TEST(AssetTable, RefusesNearMissesOfItsPaths) {
  const auto known = known_paths();
  for (const EmbeddedAsset& asset : table()) {
    const std::string path(asset.path);
    // The added NUL byte counts towards the std::string's length, so it exposes a comparison that
    // stops at the first NUL.
    std::vector<std::string> misses = {path + "/", path + "x", path.substr(1), path + '\0'};
    // Starts at length 0, so the empty path is among the misses.
    for (std::size_t length = 0; length < path.size(); ++length) misses.push_back(path.substr(0, length));
    std::string upper = path;
    // Changes ASCII letters only. "/LICENSE" has none to change and stays a real path, which the
    // check against known lets through.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    misses.push_back(upper);
    std::string last_changed = path;
    last_changed.back() = static_cast<char>(last_changed.back() + 1);
    misses.push_back(last_changed);
    for (const std::string& miss : misses) {
      if (known.contains(miss)) continue;  // "/assets/app.js" is a prefix of "/assets/app.js.map"
      EXPECT_EQ(table().find(miss), nullptr) << "'" << miss << "' near " << path;
    }
  }
}

// Searches for a made-up path that maps to the asset's slot, so that a null result must come from
// comparing paths and not from an empty slot.
TEST(AssetTable, RefusesAnUnknownPathInTheSameSlotAsAnAsset) {
  for (const EmbeddedAsset& asset : table()) {
    SCOPED_TRACE(std::string(asset.path));
    const std::size_t wanted = table().slot(asset.path);
    std::string probe;
    // The bound keeps the test from running forever if no probe reaches the slot.
    for (int n = 0; n < 1'000'000; ++n) {
      probe = "/probe-" + std::to_string(n);
      if (table().slot(probe) == wanted) break;
    }
    // The loop can also end without a hit; this check keeps a probe from another slot from passing
    // as a refusal.
    ASSERT_EQ(table().slot(probe), wanted);
    EXPECT_EQ(table().find(probe), nullptr) << probe;
  }
}

// With size 0 there is no valid slot, so find has to return null without reading an entry.
TEST(AssetTable, AnEmptyTableHoldsNothing) {
  const AssetTable empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.find("/"), nullptr);
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

TEST(AssetTable, DecompressGivesTheFilesBytes) {
  // The wasm content begins with a NUL byte. Its sv suffix keeps all 8 bytes, where conversion
  // from a plain literal would stop at length 0.
  const struct {
    std::string_view path;
    std::string_view content;
  } cases[] = {
      {"/index.html", "<!doctype html><title>test index</title>\n"},
      {"/empty.txt", ""},
      {"/wasm/engine.wasm", "\0asm\1\0\0\0"sv},
      {"/read me.txt", "read me\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const EmbeddedAsset* asset = table().find(c.path);
    ASSERT_NE(asset, nullptr);
    const auto content = decompress(*asset);
    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, c.content);
  }
}

// Each case spoils either the compressed bytes or the recorded size and leaves the other correct,
// so the expected message points at one cause. With 41 real bytes, a recorded 40 is overrun and a
// recorded 42 is never reached.
TEST(AssetTable, DamagedAssetsAreErrorsNotCrashes) {
  const EmbeddedAsset* index = table().find("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string good(index->brotli);
  const std::size_t size = 41;  // "<!doctype html><title>test index</title>\n"
  const std::string prefix = "could not decompress the embedded asset /index.html: ";
  const struct {
    const char* name;
    // Owns its bytes, so they outlive the asset built from them in the loop even if that asset
    // holds just a view.
    std::string brotli;
    std::size_t size;
    std::string error;
  } cases[] = {
      {"no bytes", "", size, prefix + "the compressed data ends early"},
      {"cut in half", good.substr(0, good.size() / 2), size, prefix + "the compressed data ends early"},
      {"bytes after the end", good + "x", size, prefix + "the compressed data is corrupt"},
      // 0x11 announces a window size that only the large-window extension may use.
      {"not brotli", "\x11\x22\x33\x44", size, prefix + "the compressed data is corrupt"},
      {"longer than recorded", good, size - 1, prefix + "the content is longer than its recorded size"},
      {"shorter than recorded", good, size + 1, prefix + "the content is shorter than its recorded size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto content = decompress(EmbeddedAsset{"/index.html", c.brotli, c.size});
    // Has to stop the test here, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().message, c.error);
  }
}

}  // namespace
}  // namespace cairn::shell
