#include "cloud/provider_keys.h"

#include <gtest/gtest.h>

#include "support/memory_credential_store.h"

namespace cairn::cloud {
namespace {

using testing::MemoryCredentialStore;

constexpr std::string_view kBadKey = "Det ligner ikke en gyldig API-nøgle.";

TEST(ProviderKeys, StoresTheTrimmedKeyAndRefusesWhatIsNoKey) {
  struct Case {
    const char* name;
    std::string key;
    const char* stored;  // nullptr when refused
  };
  const Case cases[] = {
      {"pasted with blanks around", " sk-abcdefghijklmnopqrst\n", "sk-abcdefghijklmnopqrst"},
      {"20 bytes", std::string(20, 'k'), "kkkkkkkkkkkkkkkkkkkk"},
      {"ten æ are 20 bytes", "ææææææææææ", "ææææææææææ"},
      {"19 bytes", std::string(19, 'k'), nullptr},
      {"301 bytes", std::string(301, 'k'), nullptr},
      {"a blank inside", "sk-abcdefghij klmnopqrst", nullptr},
      {"a tab inside", "sk-abcdefghij\tklmnopqrst", nullptr},
      {"a no-break space inside", "sk-abcdefghij\u00A0klmnopqrst", nullptr},
      {"a control character inside", "sk-abcdefghij\u0085klmnopqrst", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    const auto set = set_provider_key(store, Provider::kOpenAi, c.key);
    if (c.stored == nullptr) {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().message, kBadKey);
      EXPECT_EQ(store.writes(), 0);
    } else {
      ASSERT_TRUE(set.has_value()) << set.error().message;
      EXPECT_EQ(store.secret("cairn-note", "cloud-ai-openai-api-key"), c.stored);
    }
  }
  MemoryCredentialStore store;
  ASSERT_TRUE(set_provider_key(store, Provider::kOpenAi, std::string(300, 'k')).has_value());
}

TEST(ProviderKeys, StatusClearAndReadFollowTheStore) {
  MemoryCredentialStore store;
  EXPECT_EQ(provider_key_status(store, Provider::kGemini).value(), false);
  EXPECT_TRUE(clear_provider_key(store, Provider::kGemini).has_value());
  const auto missing = read_provider_key(store, Provider::kGemini);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Der er ikke gemt nogen Gemini-nøgle. Gem en under AI-nøgle.");

  store.put("cairn-note", "cloud-ai-gemini-api-key", "   ");
  EXPECT_EQ(provider_key_status(store, Provider::kGemini).value(), false);
  EXPECT_EQ(read_provider_key(store, Provider::kGemini).error().message,
            "Der er ikke gemt nogen Gemini-nøgle. Gem en under AI-nøgle.");

  ASSERT_TRUE(set_provider_key(store, Provider::kGemini, "AIzaSyA-0123456789abcdef").has_value());
  EXPECT_EQ(provider_key_status(store, Provider::kGemini).value(), true);
  EXPECT_EQ(read_provider_key(store, Provider::kGemini)->view(), "AIzaSyA-0123456789abcdef");
  ASSERT_TRUE(clear_provider_key(store, Provider::kGemini).has_value());
  EXPECT_EQ(provider_key_status(store, Provider::kGemini).value(), false);
}

TEST(ProviderKeys, AStoreFailureIsNeverTakenForNoKey) {
  MemoryCredentialStore store;
  store.lock();
  EXPECT_EQ(provider_key_status(store, Provider::kOpenAi).error().message, "The keyring item is locked");
  EXPECT_EQ(clear_provider_key(store, Provider::kOpenAi).error().message, "The keyring item is locked");
  EXPECT_EQ(set_provider_key(store, Provider::kOpenAi, std::string(20, 'k')).error().message,
            "Cannot create an item in a locked collection");
  // Reading for a request drops the store's words: the user can only store a key anew.
  EXPECT_EQ(read_provider_key(store, Provider::kOpenAi).error().message,
            "Der er ikke gemt nogen OpenAI-nøgle. Gem en under AI-nøgle.");
}

TEST(ProviderKeys, AKeyAnotherProgramStoredWithALineBreakIsNotSent) {
  MemoryCredentialStore store;
  store.put("cairn-note", "cloud-ai-anthropic-api-key", "sk-ant-0123456789abcdef\r\nX-Evil: 1");
  EXPECT_EQ(read_provider_key(store, Provider::kAnthropic).error().message, kBadKey);
}

}  // namespace
}  // namespace cairn::cloud
