#pragma once

// Where the cloud providers are reached: each provider's base address, OpenRouter's web host (named in
// one of its error messages) and the time limit of one exchange. The application builds this once at
// start-up from the built-in public addresses; a whole-application test may point a provider at a
// loopback server through the environment, read once, before any thread that sends starts. Unit tests
// build the struct directly. A plain value; any thread may read it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud/provider.h"

namespace cairn::cloud {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kGeminiBaseUrl = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai";
inline constexpr std::string_view kOpenRouterWebHost = "openrouter.ai";
inline constexpr std::chrono::milliseconds kProviderTimeLimit{180'000};

struct CloudEndpoints {
  // Without a trailing "/"; the request paths ("/v1/responses", ...) are appended as they are.
  std::string openai_base_url = std::string(kOpenAiBaseUrl);
  std::string anthropic_base_url = std::string(kAnthropicBaseUrl);
  std::string gemini_base_url = std::string(kGeminiBaseUrl);
  std::string openrouter_base_url = std::string(kOpenRouterBaseUrl);
  // Without scheme.
  std::string openrouter_web_host = std::string(kOpenRouterWebHost);
  // Covers connecting, sending and reading the whole reply of one request.
  std::chrono::milliseconds time_limit = kProviderTimeLimit;

  const std::string& base_url(Provider provider) const;
  std::string& base_url(Provider provider);
};

// The environment variable that may override a provider's base address:
// CAIRN_CLOUD_AI_OPENAI_BASE_URL, ..._ANTHROPIC_..., ..._GEMINI_..., ..._OPENROUTER_...
std::string base_url_variable(Provider provider);

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The built-in endpoints with each set, non-empty override in place (one trailing "/" dropped). An
// override must pass platform::check_service_address (https, or plain http to a literal loopback
// address; no user info, query or fragment); the first one refused fails the whole start-up with
// "{variable} is refused: {reason}", which never repeats the value. Each accepted override is logged once.
Result<CloudEndpoints> read_cloud_endpoints(const EnvironmentLookup& lookup);

// read_cloud_endpoints on the process environment.
Result<CloudEndpoints> cloud_endpoints_from_environment();

}  // namespace cairn::cloud
