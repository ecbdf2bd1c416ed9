/*
 * Decides whether an address belongs to the application's page by comparing parsed origins, and
 * turns a route into a full address under that same test. A route is resolved first and judged
 * afterwards, so it is refused for where it leads, not for how it is written.
 */
#include "shell/page_route.h"

#include <optional>
#include <utility>

#include "platform/address.h"

namespace cairn::shell {
namespace {

// Our own scheme is not one libcurl fetches; its URL parser reads it all the same.
constexpr platform::AddressSchemes kPageSchemes = platform::AddressSchemes::kAny;

}  // namespace

bool is_page_address(std::string_view page_url, std::string_view address) {
  const auto page = platform::address_origin(page_url, kPageSchemes);
  const auto candidate = platform::address_origin(address, kPageSchemes);
  // A page address that lacks a scheme or host matches nothing, since two missing parts would
  // otherwise compare as equal.
  if (!page || !candidate || candidate->has_user || page->scheme.empty() || page->host.empty()) return false;
  return candidate->scheme == page->scheme && candidate->host == page->host && candidate->port == page->port;
}

Result<std::string> resolve_page_route(std::string_view page_url, std::string_view route) {
  auto resolved = platform::resolve_address(page_url, route.empty() ? page_url : route, kPageSchemes);
  if (!resolved.has_value() || !is_page_address(page_url, *resolved)) {
    return Error{"the address \"" + std::string(route) + "\" is not a route of the application's page"};
  }
  return std::move(resolved).value();
}

}  // namespace cairn::shell
