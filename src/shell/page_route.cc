#include "shell/page_route.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace cairn::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Our own scheme is not one the transfer library knows; it parses it all the same.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

std::optional<std::string> part_of(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

Url parse(std::string_view address) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), kParseFlags) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

struct Origin {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::optional<std::string> port;

  bool operator==(const Origin&) const = default;
};

Origin origin_of(CURLU* url) {
  return {part_of(url, CURLUPART_SCHEME), part_of(url, CURLUPART_HOST), part_of(url, CURLUPART_PORT)};
}

bool has_user(CURLU* url) { return part_of(url, CURLUPART_USER) || part_of(url, CURLUPART_PASSWORD); }

}  // namespace

bool is_page_address(std::string_view page_url, std::string_view address) {
  const Url page = parse(page_url);
  const Url candidate = parse(address);
  if (!page || !candidate || has_user(candidate.get())) return false;
  const Origin own = origin_of(page.get());
  return own.scheme && own.host && origin_of(candidate.get()) == own;
}

Result<std::string> resolve_page_route(std::string_view page_url, std::string_view route) {
  const Error refused{"the address \"" + std::string(route) + "\" is not a route of the application's page"};
  Url url = parse(page_url);
  if (!url) return Error{"the page's own address cannot be read"};
  // Set on a handle that holds the page's address, a relative route is resolved against it.
  if (!route.empty() && curl_url_set(url.get(), CURLUPART_URL, std::string(route).c_str(), kParseFlags) != CURLUE_OK) {
    return refused;
  }
  std::optional<std::string> resolved = part_of(url.get(), CURLUPART_URL);
  if (!resolved || !is_page_address(page_url, *resolved)) return refused;
  return *std::move(resolved);
}

}  // namespace cairn::platform
