/*
 * Checks that read_provider maps a JSON string to a Provider only on an exact, case-sensitive
 * match, and that a refusal quotes the value and lists the accepted ids.
 */
#include "cloud/provider.h"

#include <gtest/gtest.h>

namespace cairn::cloud {
namespace {

TEST(Provider, ReadsExactIdsOnly) {
  const struct {
    const char* name;
    json input;
    // nullopt marks a case that must fail; only then is reason compared, as the whole message.
    std::optional<Provider> provider;
    const char* reason;
  } cases[] = {
      {"openai", "openai", Provider::kOpenAi, ""},
      {"openrouter", "openrouter", Provider::kOpenRouter, ""},
      {"capitalised", "OpenAI", std::nullopt,
       "unknown variant `OpenAI`, expected one of `openai`, `anthropic`, `gemini`, `openrouter`"},
      {"not a text", 1, std::nullopt,
       "invalid type: integer `1`, expected one of `openai`, `anthropic`, `gemini`, `openrouter`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_provider(c.input);
    if (c.provider.has_value()) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, *c.provider);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.reason);
    }
  }
}

}  // namespace
}  // namespace cairn::cloud
