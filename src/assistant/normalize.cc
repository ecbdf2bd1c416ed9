#include "assistant/normalize.h"

#include "base/text.h"

namespace cairn::assistant {
namespace {

// The first character of the full lower-case mapping of `cp` on its own, without the context rules
// of running text.
char32_t first_of_lower_mapping(char32_t cp) {
  if (cp < 0x80) return (cp >= U'A' && cp <= U'Z') ? cp + (U'a' - U'A') : cp;
  std::string single;
  append_utf8(single, cp);
  const std::string lowered = to_lower(single);
  if (lowered.empty()) return cp;
  std::size_t offset = 0;
  return decode_next(lowered, offset);
}

}  // namespace

std::string normalize_question(std::string_view question) {
  std::string normalized;
  normalized.reserve(question.size());
  // A separator is written only once a later word follows it, so runs collapse to one blank and
  // neither end gets one.
  bool separator_pending = false;
  std::size_t offset = 0;
  while (offset < question.size()) {
    const char32_t cp = decode_next(question, offset);
    if (!is_alphanumeric(cp)) {
      separator_pending = true;
      continue;
    }
    if (separator_pending && !normalized.empty()) normalized.push_back(' ');
    separator_pending = false;
    append_utf8(normalized, first_of_lower_mapping(cp));
  }
  return normalized;
}

bool contains_phrase(std::string_view text, std::string_view phrase) {
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t at = text.find(phrase, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + phrase.size();
    const bool starts_word = at == 0 || text[at - 1] == ' ';
    const bool ends_word = end == text.size() || text[end] == ' ';
    if (starts_word && ends_word) return true;
    from = at + 1;
  }
  return false;
}

bool equals_or_ends_with_phrase(std::string_view text, std::string_view phrase) {
  if (text == phrase) return true;
  return text.size() > phrase.size() && text.ends_with(phrase) && text[text.size() - phrase.size() - 1] == ' ';
}

}  // namespace cairn::assistant
