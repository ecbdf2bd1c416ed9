/*
 * Carries out one call to a provider and reduces whatever happens to either JSON or a finished
 * message. The key and the body are checked first, so a refused call never reaches the network.
 * The outcome then goes to read_provider_outcome, which separates failed transfers from received
 * replies and leaves statuses outside 200 to 299 to describe_provider_error.
 */
#include "cloud/provider_exchange.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/json_parse.h"
#include "cloud/messages.h"
#include "cloud/provider_error.h"
#include "cloud/provider_request.h"
#include "cloud/reply_body.h"
#include "cloud/retry_delay.h"

namespace cairn::cloud {
namespace {

bool has_control_byte(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char c) {
    // Without the cast, a platform with signed char would see UTF-8 bytes such as 0xC3 as
    // negative, and so as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

static_assert(kMaxProviderReplyBytes == std::uint64_t{16} * 1024 * 1024,
              "kReplyTooLargeText names the limit as 16 MiB");

// Clamps before narrowing, since a bare cast wraps: 65736 would turn into 200 and pass for a
// success, but here it becomes 65535. Negative values become 0.
std::uint16_t status_code(long status) { return static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)); }

}  // namespace

Result<json> read_provider_outcome(const CloudEndpoints& endpoints, const ProviderCall& call,
                                   platform::HttpOutcome outcome) {
  const std::string_view name = provider_display_name(call.provider);
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
    if (failure->stage == platform::HttpStage::kBodyTooLarge) {
      return Error{fill_message(kReplyTooLargeText, {{"provider", name}})};
    }
    const std::string_view text =
        failure->stage == platform::HttpStage::kBeforeHead ? kCannotReachText : kCannotReadReplyText;
    return Error{fill_message(text, {{"provider", name}, {"error", failure->text}})};
  }
  // std::get relies on the failure case having returned above.
  auto& reply = std::get<platform::HttpReply>(outcome);
  const std::uint16_t status = status_code(reply.status);
  const std::optional<std::string> retry_after = reply.header("Retry-After");
  const std::optional<std::string> content_type = reply.header("Content-Type");
  // Parsed for every status, because an error reply's JSON holds the details that
  // describe_provider_error looks for.
  json value = parse_reply_json(decode_reply_text(std::move(reply.body), content_type));
  if (status >= 200 && status <= 299) {
    if (value.is_null()) {
      return Error{fill_message(kInvalidReplyText, {{"provider", name}, {"status", std::to_string(status)}})};
    }
    return value;
  }
  // Holds views into `call` and `endpoints`, so it must not outlive this function.
  const FailedRequest request{
      .model = call.model, .web = call.web, .openrouter_web_host = endpoints.openrouter_web_host};
  return Error{describe_provider_error(call.provider, status, value, parse_retry_after(retry_after), request)};
}

Result<json> send_provider_request(const CloudEndpoints& endpoints, const ProviderCall& call) {
  if (has_control_byte(call.key)) return Error{std::string(kInvalidKeyText)};
  platform::HttpRequest request;
  request.url = std::string(call.url);
  request.headers = provider_auth_headers(call.provider, call.key);
  request.time_limit = endpoints.time_limit;
  request.max_body_bytes = kMaxProviderReplyBytes;
  if (call.body != nullptr) {
    // Writing JSON recurses once per level; only a hostile reply sent back makes a body this deep.
    if (!within_json_depth(*call.body)) {
      return Error{fill_message(kCannotReachText, {{"provider", provider_display_name(call.provider)},
                                                   {"error", "request body nested too deeply"}})};
    }
    try {
      // With the replace handler, invalid UTF-8 in the body is written as U+FFFD; the default
      // handler would throw. The indent of -1 gives compact output on one line.
      request.body = call.body->dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
    } catch (const std::exception& error) {
      return Error{fill_message(kCannotReachText,
                                {{"provider", provider_display_name(call.provider)}, {"error", error.what()}})};
    }
  }
  return read_provider_outcome(endpoints, call, platform::send_http_request(request));
}

}  // namespace cairn::cloud
