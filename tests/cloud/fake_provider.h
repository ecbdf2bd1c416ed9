#pragma once

// Pointing the cloud providers at a loopback test server: each provider is served under its own path
// prefix ("/openai", "/anthropic", "/gemini", "/openrouter"), the way a whole-application run points
// them there through the environment.

#include <chrono>
#include <string>

#include "cloud/cloud_endpoints.h"
#include "support/loopback_http_server.h"

namespace cairn::cloud::testing {

inline CloudEndpoints fake_endpoints(const cairn::testing::LoopbackHttpServer& server,
                                     std::chrono::milliseconds time_limit = std::chrono::seconds(20)) {
  CloudEndpoints endpoints;
  for (const Provider provider : kProviders) {
    endpoints.base_url(provider) = server.base_url() + "/" + std::string(provider_id(provider));
  }
  endpoints.time_limit = time_limit;
  return endpoints;
}

}  // namespace cairn::cloud::testing
