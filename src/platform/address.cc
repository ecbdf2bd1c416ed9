/*
 * Parses, resolves and vets addresses with libcurl's URL parser, so the checks work on parsed
 * parts. Each public function parses into a handle of its own and shares no state with the others.
 * The service and override checks build on reach_of, which accepts https to any host and plain
 * http only to a literal loopback address.
 */
#include "platform/address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <utility>

namespace cairn::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text it returns, and the destructor frees it on every return path;
// curl_free accepts null.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

bool has_part(CURLU* url, CURLUPart part) {
  CurlText value;
  return curl_url_get(url, part, &value.text, 0) == CURLUE_OK && value.text != nullptr;
}

// An absent part and a failed read both give an empty string. The returned string is copied before
// the destructor frees the original.
std::string get_part(CURLU* url, CURLUPart part) {
  CurlText value;
  if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || value.text == nullptr) return {};
  return value.text;
}

// Without this flag libcurl refuses to parse a scheme it does not itself support.
unsigned int parse_flags(AddressSchemes schemes) {
  return schemes == AddressSchemes::kAny ? CURLU_NON_SUPPORT_SCHEME : 0U;
}

// The address read by the parser, or null when it cannot be read (or no handle could be had).
UrlHandle parsed(std::string_view address, unsigned int flags) {
  UrlHandle url(curl_url());
  // libcurl needs a terminating zero, which a string_view does not promise.
  const std::string owned(address);
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

// Only numeric addresses pass; a name such as "localhost" fails in inet_pton, so no name lookup
// decides the answer.
bool is_loopback_literal(std::string host) {
  // IPv6 hosts come in brackets: "[::1]" is 5 characters long, and the 3 from index 1 are "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The host as the text writes it. The parser rewrites short and hexadecimal IPv4 forms ("127.1",
// "0x7f000001") into dotted ones; only the dotted form counts as a literal loopback address.
std::string written_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Brackets go first because an IPv6 host contains colons itself. Without a closing bracket, npos
  // + 1 wraps to 0 and the host is empty.
  if (authority.starts_with('[')) return std::string(authority.substr(0, authority.find(']') + 1));
  return std::string(authority.substr(0, authority.find(':')));
}

// address_reach of `text`, which the parser has read into `url`.
Result<AddressReach> reach_of(CURLU* url, std::string_view text) {
  // Runs before the scheme is looked at, so user info is refused with https as well.
  if (has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD) || has_part(url, CURLUPART_OPTIONS)) {
    return Error{"an address with user info is not accepted"};
  }
  const std::string scheme = get_part(url, CURLUPART_SCHEME);
  if (scheme == "https") return AddressReach::kHttps;
  if (scheme != "http") return Error{"only https addresses are accepted"};
  const std::string host = get_part(url, CURLUPART_HOST);
  if (host != written_host(text) || !is_loopback_literal(host)) {
    return Error{"plain http is accepted only to a literal loopback address"};
  }
  return AddressReach::kPlainLoopback;
}

}  // namespace

// A base path of /a/b with reference "c" gives /a/c, while an absolute reference replaces the
// base. The scheme rule applies to both.
Result<std::string> resolve_address(std::string_view base, std::string_view reference, AddressSchemes schemes) {
  const unsigned int flags = parse_flags(schemes);
  UrlHandle url = parsed(base, flags);
  const std::string owned_reference(reference);
  // Set on a handle that holds the base, a relative reference is resolved against it.
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, owned_reference.c_str(), flags) != CURLUE_OK) {
    return Error{"not a valid address"};
  }
  return get_part(url.get(), CURLUPART_URL);
}

// The port is empty when the address writes none; the scheme's default is not filled in, so an
// omitted port and a written 443 give different texts.
std::optional<AddressOrigin> address_origin(std::string_view address, AddressSchemes schemes) {
  UrlHandle url = parsed(address, parse_flags(schemes));
  if (url == nullptr) return std::nullopt;
  return AddressOrigin{
      .scheme = get_part(url.get(), CURLUPART_SCHEME),
      .host = get_part(url.get(), CURLUPART_HOST),
      .port = get_part(url.get(), CURLUPART_PORT),
      .has_user = has_part(url.get(), CURLUPART_USER) || has_part(url.get(), CURLUPART_PASSWORD),
  };
}

// An address that cannot be parsed or has no user comes back unchanged with empty user info.
// Percent escapes in the user info are kept as written.
AddressWithoutUser take_user_info(std::string_view address) {
  UrlHandle url = parsed(address, 0);
  if (url == nullptr || !has_part(url.get(), CURLUPART_USER)) return {std::string(address), {}};
  std::string user_info = get_part(url.get(), CURLUPART_USER);
  if (has_part(url.get(), CURLUPART_PASSWORD)) user_info += ":" + get_part(url.get(), CURLUPART_PASSWORD);
  // Setting a part to null removes it. This has to follow the reads above and precede the
  // rebuilding of the address below.
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  return {get_part(url.get(), CURLUPART_URL), std::move(user_info)};
}

Result<AddressReach> address_reach(std::string_view text) {
  UrlHandle url = parsed(text, 0);
  if (url == nullptr) return Error{"not a valid address"};
  return reach_of(url.get(), text);
}

Result<void> check_service_address(std::string_view base_url) {
  UrlHandle url = parsed(base_url, 0);
  if (url == nullptr) return Error{"not a valid address"};
  if (auto reach = reach_of(url.get(), base_url); !reach.has_value()) return reach.error();
  if (has_part(url.get(), CURLUPART_QUERY) || has_part(url.get(), CURLUPART_FRAGMENT)) {
    return Error{"an address with a query or fragment is not accepted"};
  }
  return {};
}

// An unset or empty variable means no override and is not an error. An accepted value is returned
// as it was written, not as the parser would rewrite it; a refusal names the variable.
Result<std::optional<std::string>> address_override(std::string_view variable,
                                                    const std::optional<std::string>& value) {
  if (!value.has_value() || value->empty()) return std::optional<std::string>();
  if (auto checked = check_service_address(*value); !checked.has_value()) {
    return with_cause(std::string(variable) + " is refused", checked.error());
  }
  return value;
}

}  // namespace cairn::platform
