#pragma once

// The one HTTP client of the application, for the outside services it talks to (cloud providers, the
// model hub, the crash-report endpoint, the update server). Every request gets a fresh connection, a
// total time limit, certificate checks, no redirects and no tracing, so a key in a header never reaches
// a log. An address is accepted as platform/address.h's address_reach accepts it: https, or plain http
// to a literal loopback address, which only tests use. Blocking; any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
  // When set, the exchange is given up within about a second of it becoming true (libcurl looks at it
  // as data moves and at least once a second while it waits), failing with libcurl's text for it.
  const std::atomic<bool>* stop = nullptr;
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
  // libcurl's plain text for what went wrong; it never carries the address.
  std::string text;
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;

HttpOutcome send_http_request(const HttpRequest& request);

}  // namespace cairn::platform
