/*
 * Maps each provider to its id and display name, and reads a provider back by comparing a JSON
 * text with the same ids that provider_id gives out.
 */
#include "cloud/provider.h"

namespace cairn::cloud {

std::string_view provider_id(Provider provider) {
  switch (provider) {
    case Provider::kOpenAi:
      return "openai";
    case Provider::kAnthropic:
      return "anthropic";
    case Provider::kGemini:
      return "gemini";
    case Provider::kOpenRouter:
      return "openrouter";
  }
  // Reached only by a value outside the enum, which gets an empty text.
  return {};
}

std::string_view provider_display_name(Provider provider) {
  switch (provider) {
    case Provider::kOpenAi:
      return "OpenAI";
    case Provider::kAnthropic:
      return "Anthropic";
    case Provider::kGemini:
      return "Gemini";
    case Provider::kOpenRouter:
      return "OpenRouter";
  }
  return {};
}

Result<Provider> read_provider(const json& value) {
  // Written out by hand, so it has to change together with kProviders and provider_id.
  constexpr std::string_view kExpected = "one of `openai`, `anthropic`, `gemini`, `openrouter`";
  if (!value.is_string()) return invalid_type(value, kExpected);
  const auto& id = value.get_ref<const std::string&>();
  for (const Provider provider : kProviders) {
    if (id == provider_id(provider)) return provider;
  }
  return Error{"unknown variant `" + id + "`, expected " + std::string(kExpected)};
}

}  // namespace cairn::cloud
