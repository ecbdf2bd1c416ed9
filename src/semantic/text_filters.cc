/*
 * Both filters decode one code point at a time and write the kept ones back as UTF-8, so a
 * multi-byte character stays or goes whole.
 */
#include "semantic/text_filters.h"

#include "base/text.h"

namespace cairn::semantic {
namespace {

bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string strip_control_chars(std::string_view text) {
  std::string kept;
  // Only a starting size: an ill-formed byte can grow into the three bytes of U+FFFD.
  kept.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t cp = decode_next(text, offset);
    if (!is_control_char(cp)) append_utf8(kept, cp);
  }
  return kept;
}

std::string keep_token_chars(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t cp = decode_next(text, offset);
    // decode_next gives U+FFFD, a symbol, for ill-formed bytes, so those never pass.
    if (is_alphabetic(cp) || is_numeric(cp) || cp == U'-' || cp == U'_') append_utf8(kept, cp);
  }
  return kept;
}

}  // namespace cairn::semantic
