/*
 * Turns a request path into an answer from the embedded table. The path loses its query and
 * fragment, is decoded and goes through the fallbacks; the asset found is unpacked into the body.
 * Success and failure meet at the end, where the policy header is added to either.
 */
#include "shell/page_assets.h"

#include <string>

#include "base/log.h"
#include "shell/request_path.h"

namespace cairn::shell {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

// The asset that answers `path`, following the fallbacks in order; null when none exists.
const EmbeddedAsset* resolve(const AssetTable& assets, std::string path) {
  if (path.empty() || path == "/") return assets.find(kIndexPage);
  // Stored paths begin with "/", so "about" is looked up as "/about".
  if (path.front() != '/') path.insert(0, 1, '/');
  if (const EmbeddedAsset* exact = assets.find(path)) return exact;
  // "/docs" tries "/docs.html" and then "/docs/index.html"; "/docs/" tries only
  // "/docs/index.html".
  const bool names_folder = path.back() == '/';
  if (!names_folder) {
    if (const EmbeddedAsset* page = assets.find(path + ".html")) return page;
  }
  if (const EmbeddedAsset* index = assets.find(path + (names_folder ? "index.html" : "/index.html"))) return index;
  return assets.find(kIndexPage);
}

}  // namespace

HttpResponse serve_page_asset(const AssetTable& assets, std::string_view path,
                              std::string_view content_security_policy) {
  HttpResponse response;
  // Stripping comes before decoding, so an escaped "%3F" remains part of the path instead of
  // starting a query.
  auto decoded = percent_decode(strip_query_and_fragment(path));
  if (!decoded.has_value()) {
    response = plain_text_response(400, decoded.error().message);
  } else if (const EmbeddedAsset* asset = resolve(assets, std::move(decoded).value())) {
    auto content = decompress(*asset);
    if (content.has_value()) {
      response.status = 200;
      // Uses the stored path, not the requested one: "/about" answered by "/about.html" is
      // text/html.
      response.content_type = media_type_for_path(asset->path);
      response.body = std::move(content).value();
    } else {
      log_line(kShellLog, "could not serve " + std::string(path) + ": " + content.error().message);
      response = plain_text_response(500, content.error().message);
    }
  } else {
    response = plain_text_response(404, "");
  }
  if (!content_security_policy.empty()) {
    response.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
  }
  return response;
}

}  // namespace cairn::shell
