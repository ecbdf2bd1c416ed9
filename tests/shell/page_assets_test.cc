/*
 * Sends request paths through serve_page_asset and compares the whole answer: status, content
 * type, body, headers and, for a corrupt asset, the log line. Most paths run against the generated
 * table from test_assets(), while the failure cases use tables of one or no assets so that the
 * fallback to the index page can be missing or broken. The policy text goes in with each request
 * and is expected back unchanged as a header. media_type_for_path is also tested alone, for the
 * path shapes that the table rows do not cover.
 */
#include "shell/page_assets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cairn_test_assets.h"

namespace cairn::shell {
namespace {

using namespace std::string_view_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kPolicy = "default-src 'self'; img-src 'self' asset: data:";
// Must equal the embedded index page byte for byte, trailing newline included, since bodies are
// compared whole.
constexpr std::string_view kIndex = "<!doctype html><title>test index</title>\n";
// The answer for an extension without a media type of its own, and for a path with no extension.
constexpr std::string_view kOctetStream = "application/octet-stream";

// A one-asset table over `asset`, which must outlive it: with one slot, every path hashes there.
constexpr std::uint32_t kOneBucket[] = {0};
constexpr std::uint32_t kOneSlot[] = {0};
AssetTable one_asset_table(const EmbeddedAsset& asset) {
  return AssetTable(std::span<const EmbeddedAsset>(&asset, 1), kOneBucket, kOneSlot, 0);
}

// The rows pin how a path is narrowed down: query and fragment go, escapes are decoded, then the
// exact name, the page without its extension and the folder index are tried, and the index page
// answers for what is left. For example "/about#top" becomes "/about" and finds the about page,
// while "/notes/42/edit" matches nothing and gets kIndex. A malformed escape such as "/about%2" is
// a 400 and does not reach that fallback.
TEST(PageAssets, FollowTheLookupRules) {
  const struct {
    const char* name;
    std::string_view path;
    int status;
    std::string_view content_type;
    // Bodies holding a NUL byte need the sv suffix. Built from a plain literal, the view would end
    // at the first NUL, so the eight bytes of the webassembly row would shrink to an empty body.
    std::string_view body;
  } cases[] = {
      {"the root is the index page", "/", 200, "text/html", kIndex},
      {"so is an empty path", "", 200, "text/html", kIndex},
      {"exact page", "/about.html", 200, "text/html", "<p>about</p>\n"},
      {"page without its extension", "/about", 200, "text/html", "<p>about</p>\n"},
      {"folder index", "/docs", 200, "text/html", "<p>docs</p>\n"},
      {"folder index with a slash", "/docs/", 200, "text/html", "<p>docs</p>\n"},
      {"page in a folder without extension", "/docs/setup", 200, "text/html", "<p>setup</p>\n"},
      {"a route of the page itself", "/notes/42/edit", 200, "text/html", kIndex},
      {"an unknown file also gets the page", "/assets/missing.js", 200, "text/html", kIndex},
      {"query ignored", "/about.html?lang=da&x=1", 200, "text/html", "<p>about</p>\n"},
      {"fragment ignored", "/about#top", 200, "text/html", "<p>about</p>\n"},
      {"query on the root", "/?first=1", 200, "text/html", kIndex},
      {"escapes decoded", "/read%20me.txt", 200, "text/plain", "read me\n"},
      {"escaped slash decoded", "%2Fabout.html", 200, "text/html", "<p>about</p>\n"},
      {"empty file", "/empty.txt", 200, "text/plain", ""},
      {"script", "/assets/app.js", 200, "text/javascript", "console.log(\"app\");\n"},
      {"module script", "/assets/worker.mjs", 200, "text/javascript", "export const worker = 1;\n"},
      {"style sheet", "/assets/style.css", 200, "text/css", "body { margin: 0; }\n"},
      {"source map", "/assets/app.js.map", 200, "application/json", "{\"version\":3}\n"},
      {"json", "/data/config.json", 200, "application/json", "{\"theme\":\"dark\"}\n"},
      {"webassembly", "/wasm/engine.wasm", 200, "application/wasm", "\0asm\1\0\0\0"sv},
      {"svg", "/icons/logo.svg", 200, "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
      {"png", "/icons/logo.png", 200, "image/png", "\211PNG\r\n\032\n"},
      {"jpg", "/icons/photo.jpg", 200, "image/jpeg", "\377\330\377\340"},
      {"jpeg", "/icons/photo.jpeg", 200, "image/jpeg", "\377\330\377\341"},
      {"gif", "/icons/anim.gif", 200, "image/gif", "GIF89a"},
      {"webp", "/icons/pic.webp", 200, "image/webp", "RIFF0000WEBP"},
      {"icon", "/icons/favicon.ico", 200, "image/x-icon", "\0\0\1\0"sv},
      {"woff", "/fonts/a.woff", 200, "font/woff", "wOFF"},
      {"woff2", "/fonts/a.woff2", 200, "font/woff2", "wOF2"},
      {"ttf", "/fonts/a.ttf", 200, "font/ttf", "\0\1\0\0"sv},
      {"otf", "/fonts/a.otf", 200, "font/otf", "OTTO"},
      {"pdf", "/manual.pdf", 200, "application/pdf", "%PDF-1.7\n"},
      {"model task", "/models/hands.task", 200, kOctetStream, "task"},
      {"binary weights", "/models/weights.bin", 200, kOctetStream, "weights"},
      {"unknown extension", "/data/blob.xyz", 200, kOctetStream, "opaque\n"},
      {"no extension", "/LICENSE", 200, kOctetStream, "licence\n"},
      {"malformed escape", "/about%2", 400, "text/plain", "malformed percent escape"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The checks are EXPECT, so one bad row does not hide
    // those after it.
    SCOPED_TRACE(c.name);
    const HttpResponse response = serve_page_asset(cairn::testing::test_assets(), c.path, kPolicy);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(response.body, c.body);
  }
}

// The four paths cover the index page by fallback name and by its own, a script, and a malformed
// escape, so the header is required on an error answer as well as on a successful one.
TEST(PageAssets, EveryAnswerCarriesTheContentSecurityPolicy) {
  const auto& assets = cairn::testing::test_assets();
  const Headers with_policy = {{"Content-Security-Policy", std::string(kPolicy)}};
  for (const std::string_view path : {"/", "/index.html", "/assets/app.js", "/a%zz"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(serve_page_asset(assets, path, kPolicy).headers, with_policy);
    // An empty policy means no header at all, not a header with an empty value.
    EXPECT_EQ(serve_page_asset(assets, path, "").headers, Headers{});
  }
  // A default-constructed table holds nothing, so this is the 404 answer, and it carries the
  // policy too.
  EXPECT_EQ(serve_page_asset(AssetTable(), "/", kPolicy).headers, with_policy);
}

TEST(PageAssets, NotFoundOnlyWhenNoFallbackExists) {
  // Borrows compressed bytes from the generated table, so the test needs no compressor of its own.
  const EmbeddedAsset* script = cairn::testing::test_assets().find("/assets/app.js");
  ASSERT_NE(script, nullptr);
  // The same data under a new path. It is declared before the table because the table only refers
  // to it.
  const EmbeddedAsset only_script{"/app.js", script->brotli, script->size};
  const AssetTable without_index = one_asset_table(only_script);
  const AssetTable empty;
  const struct {
    const char* name;
    // A reference, so the rows share the two tables above instead of copying them.
    const AssetTable& assets;
    std::string_view path;
    int status;
    // The single slot is hit whatever the path, so "/app.j" reaches the "/app.js" entry too. Its
    // 404 shows that the lookup compares the full path and does not rely on the hash alone.
    std::string_view body;
  } cases[] = {
      {"exact asset", without_index, "/app.js", 200, "console.log(\"app\");\n"},
      {"root without an index page", without_index, "/", 404, ""},
      {"a route without an index page", without_index, "/notes", 404, ""},
      {"a near miss", without_index, "/app.j", 404, ""},
      {"an empty table", empty, "/index.html", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse response = serve_page_asset(c.assets, c.path, kPolicy);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // The row that succeeds has a script's media type, so only the 404 rows are held to plain
    // text.
    if (c.status == 404) {
      EXPECT_EQ(response.content_type, "text/plain");
    }
  }
}

// The request names a route and not the broken asset: "/notes/7" matches nothing, falls back to
// "/index.html", and fails there. The body therefore names the asset, while the log line also
// names the request as it came, query included.
TEST(PageAssets, ACorruptAssetAnswers500AndIsLogged) {
  // The path has to be "/index.html", or the fallback would not find the asset and the answer
  // would be a 404.
  const EmbeddedAsset corrupt{"/index.html", "\x11\x22\x33\x44", 41};
  const AssetTable broken = one_asset_table(corrupt);
  // Has to exist before the request is served in order to catch the line it logs.
  ScopedLogCapture log;
  const HttpResponse response = serve_page_asset(broken, "/notes/7?x=1", kPolicy);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(response.body, "could not decompress the embedded asset /index.html: the compressed data is corrupt");
  EXPECT_EQ(response.headers, (Headers{{"Content-Security-Policy", std::string(kPolicy)}}));
  // Compares the whole list, so a second log line for the same failure would also fail the test.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[Cairn] could not serve /notes/7?x=1: could not decompress the "
                                                  "embedded asset /index.html: the compressed data is corrupt"});
}

// The dot in "/v1.2/readme" belongs to a folder and must not yield an extension of "2/readme".
// "/trailing." has a dot with nothing after it, and "" has no name at all; both get the default
// type.
TEST(PageAssets, MediaTypeIgnoresLetterCaseAndDotsInFolders) {
  const struct {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {"/x/IMG.PNG", "image/png"},       {"Report.Pdf", "application/pdf"}, {"/v1.2/readme", kOctetStream},
      {"/archive.tar.gz", kOctetStream}, {"/trailing.", kOctetStream},      {"", kOctetStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_type_for_path(c.path), c.type);
  }
}

}  // namespace
}  // namespace cairn::shell
