#include "base/language.h"

#include <gtest/gtest.h>

#include <string_view>

namespace cairn {
namespace {

using namespace std::string_view_literals;

// Every test leaves the process in English, the language it starts in, so test order never matters.
class MessageLanguageTest : public ::testing::Test {
 protected:
  void TearDown() override { set_language("en"); }
};

TEST_F(MessageLanguageTest, StartsInEnglish) { EXPECT_EQ(message_language(), MessageLanguage::kEnglish); }

TEST_F(MessageLanguageTest, DanishOnlyForExactlyDa) {
  struct Case {
    const char* name;
    std::string_view language;
    MessageLanguage expected;
  };
  const Case cases[] = {
      {"da", "da", MessageLanguage::kDanish},
      {"en", "en", MessageLanguage::kEnglish},
      {"upper case", "DA", MessageLanguage::kEnglish},
      {"capitalised", "Da", MessageLanguage::kEnglish},
      {"trailing space", "da ", MessageLanguage::kEnglish},
      {"leading space", " da", MessageLanguage::kEnglish},
      {"empty", "", MessageLanguage::kEnglish},
      {"longer tag", "da-DK", MessageLanguage::kEnglish},
      {"embedded nul", "da\0"sv, MessageLanguage::kEnglish},
      {"unknown language", "de", MessageLanguage::kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from the other language, so each row proves a change rather than a leftover.
    set_language(c.expected == MessageLanguage::kDanish ? "en" : "da");
    set_language(c.language);
    EXPECT_EQ(message_language(), c.expected);
  }
}

TEST_F(MessageLanguageTest, LocalizedPicksTheCurrentLanguage) {
  constexpr BilingualText kSaved{.danish = "Gemt", .english = "Saved"};

  EXPECT_EQ(localized(kSaved), "Saved");
  set_language("da");
  EXPECT_EQ(localized(kSaved), "Gemt");
  set_language("en");
  EXPECT_EQ(localized(kSaved), "Saved");
}

}  // namespace
}  // namespace cairn
