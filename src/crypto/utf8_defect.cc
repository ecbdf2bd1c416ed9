/*
 * Walks the bytes one decoded sequence at a time and turns the first one that is not well formed
 * into a text with its position.
 */
#include "crypto/utf8_defect.h"

#include <string_view>

#include "base/text.h"

namespace cairn::crypto {

std::optional<std::string> utf8_defect(std::span<const unsigned char> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decode_utf8_at(text, i);
    switch (sequence.form) {
      case Utf8Sequence::Form::kWellFormed:
        // Steps over the whole character, so i stays on a first byte; "é" (two bytes) followed by
        // a stray 0xFF is reported at index 2.
        i += sequence.length;
        continue;
      case Utf8Sequence::Form::kIllFormed:
        return "invalid utf-8 sequence of " + std::to_string(sequence.length) + " bytes from index " +
               std::to_string(i);
      case Utf8Sequence::Form::kCutShort:
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
  }
  return std::nullopt;
}

}  // namespace cairn::crypto
