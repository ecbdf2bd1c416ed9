#pragma once

// The process-wide message language: which of its two texts a bilingual message shows. English at
// process start. Any thread may read or change it at any time; a message built while the language
// changes may come out in either language, so a message made of several bilingual pieces should read
// message_language() once and pass it to BilingualText::in for each piece.

#include <string_view>

namespace cairn {

enum class MessageLanguage { kEnglish, kDanish };

MessageLanguage message_language();

// Danish exactly when `language` is the two bytes "da"; English for every other text, including
// "DA", "Da", " da" and "".
void set_language(std::string_view language);

// A message in both languages. Designated initialisers keep the two from being swapped:
//   constexpr BilingualText kSaved{.danish = "Gemt", .english = "Saved"};
struct BilingualText {
  std::string_view danish;
  std::string_view english;

  constexpr std::string_view in(MessageLanguage language) const {
    return language == MessageLanguage::kDanish ? danish : english;
  }
};

// The text in the current message language.
std::string_view localized(const BilingualText& text);

}  // namespace cairn
