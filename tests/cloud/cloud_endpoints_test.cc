#include "cloud/cloud_endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"

namespace cairn::cloud {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CloudEndpoints, BuiltInPublicAddresses) {
  const Result<CloudEndpoints> endpoints = read_cloud_endpoints(environment({}));
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error().message;
  EXPECT_EQ(endpoints->base_url(Provider::kOpenAi), "https://api.openai.com");
  EXPECT_EQ(endpoints->base_url(Provider::kAnthropic), "https://api.anthropic.com");
  EXPECT_EQ(endpoints->base_url(Provider::kGemini), "https://generativelanguage.googleapis.com");
  EXPECT_EQ(endpoints->base_url(Provider::kOpenRouter), "https://openrouter.ai");
  EXPECT_EQ(endpoints->openrouter_web_host, "openrouter.ai");
  EXPECT_EQ(endpoints->time_limit, std::chrono::milliseconds(180000));
}

TEST(CloudEndpoints, OverrideIsHttpsOrPlainHttpToLiteralLoopback) {
  const struct {
    const char* name;
    const char* value;
    std::optional<std::string> base_url;  // nullopt: refused with `reason`
    const char* reason;
  } cases[] = {
      {"https to any host", "https://x.test", "https://x.test", ""},
      {"one trailing slash dropped", "https://x.test/v/", "https://x.test/v", ""},
      {"loopback with port", "http://127.0.0.1:5", "http://127.0.0.1:5", ""},
      {"anywhere in 127/8", "http://127.9.8.7:5/p", "http://127.9.8.7:5/p", ""},
      {"IPv6 loopback with path", "http://[::1]:5/p", "http://[::1]:5/p", ""},
      {"private address", "http://10.0.0.1", std::nullopt, "plain http is accepted only to a literal loopback address"},
      {"a name", "http://example.com", std::nullopt, "plain http is accepted only to a literal loopback address"},
      {"localhost", "http://localhost:5", std::nullopt, "plain http is accepted only to a literal loopback address"},
      {"user info", "http://u:p@127.0.0.1", std::nullopt, "an address with user info is not accepted"},
      {"user info on https", "https://key@x.test", std::nullopt, "an address with user info is not accepted"},
      {"query", "https://x?y", std::nullopt, "an address with a query or fragment is not accepted"},
      {"fragment", "https://x.test/#f", std::nullopt, "an address with a query or fragment is not accepted"},
      {"file", "file:///etc/passwd", std::nullopt, "only https addresses are accepted"},
      {"ftp to loopback", "ftp://127.0.0.1", std::nullopt, "only https addresses are accepted"},
      {"no address", "api.openai.com", std::nullopt, "not a valid address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const Result<CloudEndpoints> endpoints =
        read_cloud_endpoints(environment({{"CAIRN_CLOUD_AI_GEMINI_BASE_URL", c.value}}));
    if (c.base_url.has_value()) {
      ASSERT_TRUE(endpoints.has_value()) << endpoints.error().message;
      EXPECT_EQ(endpoints->base_url(Provider::kGemini), *c.base_url);
      EXPECT_EQ(endpoints->base_url(Provider::kOpenAi), "https://api.openai.com");
      EXPECT_EQ(log.lines(), std::vector<std::string>{"[Cairn] cloud base URL for gemini overridden: " + *c.base_url});
    } else {
      ASSERT_FALSE(endpoints.has_value());
      EXPECT_EQ(endpoints.error().message, std::string("CAIRN_CLOUD_AI_GEMINI_BASE_URL is refused: ") + c.reason);
    }
  }
}

TEST(CloudEndpoints, EachProviderHasItsOwnVariable) {
  const Result<CloudEndpoints> endpoints = read_cloud_endpoints(environment({
      {"CAIRN_CLOUD_AI_OPENAI_BASE_URL", "http://127.0.0.1:1/openai"},
      {"CAIRN_CLOUD_AI_ANTHROPIC_BASE_URL", "http://127.0.0.1:1/anthropic"},
      {"CAIRN_CLOUD_AI_GEMINI_BASE_URL", ""},
      {"CAIRN_CLOUD_AI_OPENROUTER_BASE_URL", "https://router.test/"},
  }));
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error().message;
  EXPECT_EQ(endpoints->base_url(Provider::kOpenAi), "http://127.0.0.1:1/openai");
  EXPECT_EQ(endpoints->base_url(Provider::kAnthropic), "http://127.0.0.1:1/anthropic");
  EXPECT_EQ(endpoints->base_url(Provider::kGemini), "https://generativelanguage.googleapis.com");
  EXPECT_EQ(endpoints->base_url(Provider::kOpenRouter), "https://router.test");
  EXPECT_EQ(endpoints->openrouter_web_host, "openrouter.ai");
}

TEST(CloudEndpoints, OneRefusedOverrideFailsTheWhole) {
  const Result<CloudEndpoints> endpoints = read_cloud_endpoints(environment({
      {"CAIRN_CLOUD_AI_OPENAI_BASE_URL", "http://127.0.0.1:1/openai"},
      {"CAIRN_CLOUD_AI_OPENROUTER_BASE_URL", "http://user:secret@192.168.1.2/"},
  }));
  ASSERT_FALSE(endpoints.has_value());
  EXPECT_EQ(endpoints.error().message,
            "CAIRN_CLOUD_AI_OPENROUTER_BASE_URL is refused: an address with user info is not accepted");
}

}  // namespace
}  // namespace cairn::cloud
