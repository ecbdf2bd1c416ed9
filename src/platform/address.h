#pragma once

// Reading addresses: resolving one against another, taking one apart, and the rule for which
// addresses of outside services the application may talk to. Every address here is read by the
// URL parser of libcurl, the one the HTTP client fetches with, so that what is checked is what
// is fetched. The window's page routes use the same functions without the HTTP client. Pure; any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cairn::platform {

// Which schemes the address functions read: libcurl's own (http, https, ...), or any
// well-formed one, for addresses that are never fetched (the window's own page under "cairn://").
enum class AddressSchemes { kTransfer, kAny };

// The absolute address that `reference` (a redirect's Location: absolute, "//host/...", "/path",
// "?query" or a relative path) names when met at the absolute address `base`; an address the parser
// cannot read fails with "not a valid address".
Result<std::string> resolve_address(std::string_view base, std::string_view reference,
                                    AddressSchemes schemes = AddressSchemes::kTransfer);

// Where an address points: its scheme, host and port (empty when it has none), and whether it carries
// a user name or password. Nothing for an address the parser cannot read.
struct AddressOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool has_user = false;
};
std::optional<AddressOrigin> address_origin(std::string_view address, AddressSchemes schemes);

// `address` without its user info, and that user info as written ("key", or "key:secret" with a
// password). An address without user info, or one the parser cannot read, comes back whole with none,
// for check_service_address to judge.
struct AddressWithoutUser {
  std::string url;
  std::string user_info;
};
AddressWithoutUser take_user_info(std::string_view address);

// How the HTTP client may reach an address: https to any host, or plain http to a literal loopback
// address (which only tests use). Refused, with the reason: an address that cannot be read, one with
// user info, any other scheme, and plain http to anything else.
enum class AddressReach { kHttps, kPlainLoopback };
Result<AddressReach> address_reach(std::string_view text);

// Whether `base_url` is an address the client may talk to: one address_reach accepts, without a query
// or a fragment.
Result<void> check_service_address(std::string_view base_url);

// A test's override of a service address from the environment variable `variable`, whose value is
// given: nullopt when unset or empty, else the address once check_service_address accepts it. A
// refusal reads "{variable} is refused: {reason}" and never repeats the value.
Result<std::optional<std::string>> address_override(std::string_view variable, const std::optional<std::string>& value);

}  // namespace cairn::platform
