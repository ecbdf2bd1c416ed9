#pragma once

// The one HTTP client of the application, for the outside services it talks to (cloud providers, the
// model hub, the crash-report endpoint, the update server). Every request gets a fresh connection, a
// total time limit, certificate checks, no redirects and no tracing, so a key in a header never reaches
// a log. Plain http is accepted only to a literal loopback address, which only tests use. Blocking; any
// thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace cairn::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url = {};
  // Sent in this order, after the content type of a body.
  std::vector<HttpHeader> headers = {};
  // A POST of JSON when set, else a GET.
  std::optional<std::string> body = {};
  // Covers connecting, sending and reading the whole body.
  std::chrono::milliseconds time_limit{180'000};
  // When set, receives the body piece by piece instead of keeping it; returning false ends the exchange
  // as a failure while reading the body.
  std::function<bool(std::string_view)> on_body = {};
  // When set, a body longer than this ends the exchange as kBodyTooLarge: at once when the reply head
  // announces a larger Content-Length, else as soon as the bytes received pass it, so no more than this
  // is ever kept. Unset for downloads whose size the caller bounds itself (model weights).
  std::optional<std::uint64_t> max_body_bytes = {};
};

struct HttpReply {
  long status = 0;
  // The final header block (after any 1xx), in arrival order.
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

// Whether the exchange failed before a complete reply head arrived, or while its body was read, or
// was stopped because the body is longer than the request's max_body_bytes.
enum class HttpStage { kBeforeHead, kBody, kBodyTooLarge };

struct HttpFailure {
  HttpStage stage;
  // The transfer library's plain text for what went wrong; it never carries the address.
  std::string text;
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;

HttpOutcome send_http_request(const HttpRequest& request);

// Which schemes the address functions read: the transfer library's own (http, https, ...), or any
// well-formed one, for addresses that are never fetched through this client (the window's own page
// under "cairn://").
enum class AddressSchemes { kTransfer, kAny };

// The absolute address that `reference` (a redirect's Location: absolute, "//host/...", "/path",
// "?query" or a relative path) names when met at the absolute address `base`, resolved by the
// transfer library's URL parser; an address it cannot read fails with "not a valid address".
Result<std::string> resolve_address(std::string_view base, std::string_view reference,
                                    AddressSchemes schemes = AddressSchemes::kTransfer);

// Where an address points, as the URL parser reads it: its scheme, host and port (empty when it has
// none), and whether it carries a user name or password. Nothing for an address it cannot read.
struct AddressOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool has_user = false;
};
std::optional<AddressOrigin> address_origin(std::string_view address, AddressSchemes schemes);

// `address` without its user info, and that user info as written ("key", or "key:secret" with a
// password). An address without user info, or one the URL parser cannot read, comes back whole with
// none, for check_service_address to judge.
struct AddressWithoutUser {
  std::string url;
  std::string user_info;
};
AddressWithoutUser take_user_info(std::string_view address);

// Whether `base_url` is an address the client may talk to: https to any host, or plain http to a
// literal loopback address; never with user info, a query or a fragment.
Result<void> check_service_address(std::string_view base_url);

// A test's override of a service address from the environment variable `variable`, whose value is
// given: nullopt when unset or empty, else the address once check_service_address accepts it. A
// refusal reads "{variable} is refused: {reason}" and never repeats the value.
Result<std::optional<std::string>> address_override(std::string_view variable, const std::optional<std::string>& value);

}  // namespace cairn::platform
