#pragma once

// The cloud provider of a request. Its JSON form is the id text, compared exactly; messages use the
// display name.

#include <array>
#include <string_view>

#include "base/json_read.h"

namespace cairn::cloud {

enum class Provider { kOpenAi, kAnthropic, kGemini, kOpenRouter };

inline constexpr std::array<Provider, 4> kProviders = {Provider::kOpenAi, Provider::kAnthropic, Provider::kGemini,
                                                       Provider::kOpenRouter};

std::string_view provider_id(Provider provider);
std::string_view provider_display_name(Provider provider);

// Reads the id text; any other value is refused with a reason that lists the four ids.
Result<Provider> read_provider(const json& value);

// Whether a request asks the provider to search the web. It changes the body and the error messages.
enum class WebSearch { kOff, kOn };

}  // namespace cairn::cloud
