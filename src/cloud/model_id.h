#pragma once

// Which model ids a provider's request may carry. The id becomes a path segment of Gemini's address
// and goes into every body, so only a small set of ASCII characters is let through. Pure; any thread.

#include <string_view>

#include "cloud/provider.h"

namespace cairn::cloud {

// The free model OpenRouter picks by itself, and the suffix of its other free models.
inline constexpr std::string_view kOpenRouterFreeModel = "openrouter/free";
inline constexpr std::string_view kFreeModelSuffix = ":free";

// 1 to 120 bytes of ASCII letters, digits and "-", ".", "_" (Gemini), or those and "/", ":" (the
// others); OpenRouter's must also be "openrouter/free" or end in ":free". Letter case counts.
bool is_valid_model_id(Provider provider, std::string_view model);

// "openrouter/free", or any id ending in ":free" (letter case counts).
bool is_openrouter_free_model(std::string_view model);

}  // namespace cairn::cloud
