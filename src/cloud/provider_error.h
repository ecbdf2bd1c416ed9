#pragma once

// The one Danish sentence for a provider's answer outside 200..299: what went wrong and what the user
// can do about it. Gemini's errors are read from their own form (a status text and typed details); the
// other three providers share one set of rules, with four more for OpenRouter's free models. The
// first rule that matches gives the message. Never fails; pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "cloud/cloud_endpoints.h"
#include "cloud/provider.h"

namespace cairn::cloud {

// What the messages need to know of the request that failed.
struct FailedRequest {
  std::string_view model = {};  // the empty text for a model list
  WebSearch web = WebSearch::kOff;
  // Named, without scheme, in OpenRouter's privacy-settings advice.
  std::string_view openrouter_web_host = kOpenRouterWebHost;
};

// `reply` is the body parsed as JSON, null when it was not JSON; `retry_seconds` comes from the
// Retry-After header (Gemini ignores it and reads its own retry details).
std::string describe_provider_error(Provider provider, std::uint16_t status, const json& reply,
                                    std::optional<std::uint64_t> retry_seconds, const FailedRequest& request);

// "{N} sekunder" (also for 1) when a delay is known, else the fallback.
std::string retry_wait_text(std::optional<std::uint64_t> delay_seconds, std::string_view fallback);

}  // namespace cairn::cloud
