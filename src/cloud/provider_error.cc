/*
 * Turns a failed reply into one message for the user. Gemini's replies go to their own describer;
 * the others pass through a chain of checks on the status, the error type and phrases in the
 * provider's message. Several checks can fit the same reply and the first one wins, so the order
 * of the checks is part of the behaviour. A reply that fits none of them gets a general message
 * that quotes the provider.
 */
#include "cloud/provider_error.h"

#include "base/text.h"
#include "cloud/gemini_error.h"
#include "cloud/json_path.h"
#include "cloud/messages.h"

namespace cairn::cloud {
namespace {

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (const std::string_view phrase : phrases) {
    if (contains(text, phrase)) return true;
  }
  return false;
}

// The provider's own message: error.message, else the top-level message, else "error" itself when it is
// a text; trimmed.
std::string error_message(const json& reply) {
  std::optional<std::string_view> message = find_string(reply, {"error", "message"});
  if (!message.has_value()) message = find_string(reply, {"message"});
  if (!message.has_value()) message = find_string(reply, {"error"});
  return std::string(trim_white_space(message.value_or(kUnknownError)));
}

// error.type, else error.code, when a text; compared whole.
std::string_view error_type(const json& reply) {
  if (const std::optional<std::string_view> type = find_string(reply, {"error", "type"})) return *type;
  return find_string(reply, {"error", "code"}).value_or("");
}

// Expects `lower` to be lower-cased already, as the phrases are. Returns nullopt when nothing
// fits, and the caller then goes on with the common checks.
std::optional<std::string> describe_openrouter_free_model_error(std::uint16_t status, std::string_view lower,
                                                                const FailedRequest& request) {
  if (contains(lower, "data policy")) {
    return fill_message(kOpenRouterDataPolicyText, {{"host", request.openrouter_web_host}});
  }
  // The two named limits are tested before the bare 429 below; a 429 that names its limit would
  // otherwise be reported as a busy model.
  if (contains(lower, "free-models-per-day")) return std::string(kOpenRouterDailyFreeText);
  if (contains(lower, "free-models-per-min")) return std::string(kOpenRouterMinuteFreeText);
  if (status == 429 || contains(lower, "rate-limited upstream")) return std::string(kOpenRouterBusyText);
  return std::nullopt;
}

std::string describe_common_error(Provider provider, std::uint16_t status, const json& reply,
                                  std::optional<std::uint64_t> retry_seconds, const FailedRequest& request) {
  const std::string message = error_message(reply);
  // Only the phrase checks use the lower-cased copy; the last message below quotes the provider's
  // text in its own case.
  const std::string lower = to_lower(message);
  const std::string_view type = error_type(reply);
  const std::string_view name = provider_display_name(provider);
  const std::string status_number = std::to_string(status);

  if (status == 401 || type == "authentication_error" ||
      contains_any(lower, {"invalid api key", "incorrect api key"})) {
    return fill_message(kKeyRefusedText, {{"provider", name}});
  }
  // Has to stay ahead of the 429 check: a 429 with type "insufficient_quota" is reported as
  // missing credit, because waiting would not help.
  if (status == 402 || type == "billing_error" || type == "insufficient_quota" ||
      contains_any(lower, {"credit balance", "insufficient credits"})) {
    return fill_message(kNoCreditText, {{"provider", name}});
  }
  // Runs after the key and credit checks but before the general ones, so a 404 that mentions "data
  // policy" gives the privacy advice and not the missing-model text. A 429 from OpenRouter always
  // ends in here, whatever its message says.
  if (provider == Provider::kOpenRouter) {
    if (std::optional<std::string> text = describe_openrouter_free_model_error(status, lower, request)) {
      return std::move(*text);
    }
  }
  if (status == 400 && request.web == WebSearch::kOn && contains(lower, "web search")) {
    return fill_message(kWebSearchOffText, {{"provider", name}});
  }
  // The phrases count only together with the word "model": a 400 saying "model xyz does not exist"
  // matches, while "file not found" falls through.
  if (status == 404 || type == "not_found_error" || type == "model_not_found" ||
      (contains(lower, "model") && contains_any(lower, {"not found", "does not exist", "not a valid model"}))) {
    return fill_message(kModelMissingText, {{"model", request.model}});
  }
  if (status == 413 || type == "request_too_large") return std::string(kTooLargeText);
  if (status == 429 || type == "rate_limit_error") {
    // Without a known delay the wait is worded with kOneMoment in place of a number of seconds.
    return fill_message(kRateLimitedText, {{"provider", name}, {"wait", retry_wait_text(retry_seconds, kOneMoment)}});
  }
  if (status == 403 || type == "permission_error") {
    return fill_message(kModelNoAccessText, {{"provider", name}, {"model", request.model}});
  }
  if (status >= 500 || type == "overloaded_error") {
    return fill_message(kOverloadedText, {{"provider", name}, {"status", status_number}});
  }
  return fill_message(kProviderRefusedText, {{"provider", name}, {"status", status_number}, {"message", message}});
}

}  // namespace

std::string describe_provider_error(Provider provider, std::uint16_t status, const json& reply,
                                    std::optional<std::uint64_t> retry_seconds, const FailedRequest& request) {
  if (provider == Provider::kGemini) return describe_gemini_error(status, reply, request.model, request.web);
  return describe_common_error(provider, status, reply, retry_seconds, request);
}

std::string retry_wait_text(std::optional<std::uint64_t> delay_seconds, std::string_view fallback) {
  // Only a missing delay gives the fallback; a known delay of 0 is still written as a number.
  if (!delay_seconds.has_value()) return std::string(fallback);
  return fill_message(kSecondsText, {{"n", std::to_string(*delay_seconds)}});
}

}  // namespace cairn::cloud
