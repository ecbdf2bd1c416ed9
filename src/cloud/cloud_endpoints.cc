/*
 * Picks each provider's base address: the built-in one, or an override found through a lookup
 * function. cloud_endpoints_from_environment passes a lookup over the process environment to
 * read_cloud_endpoints, which starts from the defaults and replaces one address per accepted
 * override.
 */
#include "cloud/cloud_endpoints.h"

#include <cstdlib>

#include "base/log.h"
#include "platform/address.h"

namespace cairn::cloud {

const std::string& CloudEndpoints::base_url(Provider provider) const {
  // The cast is sound because the other overload only selects a member and changes nothing; the
  // result goes out as const again.
  return const_cast<CloudEndpoints&>(*this).base_url(provider);
}

std::string& CloudEndpoints::base_url(Provider provider) {
  switch (provider) {
    case Provider::kOpenAi:
      return openai_base_url;
    case Provider::kAnthropic:
      return anthropic_base_url;
    case Provider::kGemini:
      return gemini_base_url;
    case Provider::kOpenRouter:
      break;
  }
  return openrouter_base_url;
}

std::string base_url_variable(Provider provider) {
  std::string name = "CAIRN_CLOUD_AI_";
  // Shifts between the ASCII cases, so it holds only for lower-case letters: 'g' becomes 'G', but
  // a digit would turn into another character.
  for (const char c : provider_id(provider)) name.push_back(static_cast<char>(c - 'a' + 'A'));
  return name + "_BASE_URL";
}

Result<CloudEndpoints> read_cloud_endpoints(const EnvironmentLookup& lookup) {
  CloudEndpoints endpoints;
  for (const Provider provider : kProviders) {
    const std::string variable = base_url_variable(provider);
    auto value = platform::address_override(variable, lookup(variable));
    if (!value.has_value()) return value.error();
    // The outer result carries a refusal, the inner optional an absent override, which keeps the
    // default.
    if (!value->has_value()) continue;
    std::string base_url = std::move(**value);
    if (base_url.ends_with('/')) base_url.pop_back();
    log_line(kShellLog, "cloud base URL for " + std::string(provider_id(provider)) + " overridden: " + base_url);
    endpoints.base_url(provider) = std::move(base_url);
  }
  return endpoints;
}

Result<CloudEndpoints> cloud_endpoints_from_environment() {
  return read_cloud_endpoints([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace cairn::cloud
