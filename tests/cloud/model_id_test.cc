/*
 * Table test of is_valid_model_id, which decides by provider whether a model name may be used: its
 * characters, a length of 1 to 120 bytes, and for OpenRouter that the model is a free one. The
 * result depends on the two arguments in a row, so a new rule can be covered by adding rows.
 */
#include "cloud/model_id.h"

#include <gtest/gtest.h>

#include <string>

namespace cairn::cloud {
namespace {

TEST(ModelId, AcceptsOnlyTheProvidersCharactersAndLengths) {
  const std::string letters_120(120, 'a');
  const std::string letters_121(121, 'a');
  // 116 letters plus the five bytes of :free make 121, so length alone refuses a name whose ending
  // is right.
  const std::string free_121 = std::string(116, 'a') + ":free";
  // Gemini's names become part of the request path, where a slash, ? or % would change the target;
  // a slash passes for OpenAI. OpenRouter takes openrouter/free or a :free ending, compared by
  // exact case.
  const struct {
    const char* name;
    Provider provider;
    std::string model;
    bool valid;
  } cases[] = {
      {"gemini flash", Provider::kGemini, "gemini-2.5-flash", true},
      {"slash for gemini", Provider::kGemini, "models/gemini-2.5-flash", false},
      {"colon for gemini", Provider::kGemini, "gemini:x", false},
      {"slash for openai", Provider::kOpenAi, "models/gemini-2.5-flash", true},
      {"anthropic dotted", Provider::kAnthropic, "claude-opus-4.1_x", true},
      {"openrouter free model", Provider::kOpenRouter, "openrouter/free", true},
      {"openrouter free suffix", Provider::kOpenRouter, "meta/llama-3:free", true},
      {"suffix alone", Provider::kOpenRouter, ":free", true},
      {"suffix in capitals", Provider::kOpenRouter, "meta/llama-3:FREE", false},
      {"free model in capitals", Provider::kOpenRouter, "OpenRouter/free", false},
      {"openrouter paid model", Provider::kOpenRouter, "openai/gpt-5", false},
      {"openrouter free of 121 bytes", Provider::kOpenRouter, free_121, false},
      {"empty openai", Provider::kOpenAi, "", false},
      {"empty gemini", Provider::kGemini, "", false},
      {"120 letters", Provider::kOpenAi, letters_120, true},
      {"121 letters", Provider::kOpenAi, letters_121, false},
      {"121 letters anthropic", Provider::kAnthropic, letters_121, false},
      {"a blank", Provider::kOpenAi, "gpt 5", false},
      {"a non-ASCII letter", Provider::kAnthropic, "claude-å", false},
      {"a query character", Provider::kGemini, "gemini?x=1", false},
      {"a path escape", Provider::kGemini, "gemini%2F", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_model_id(c.provider, c.model), c.valid);
  }
}

}  // namespace
}  // namespace cairn::cloud
