#include "backup/lone_surrogates.h"

#include <cstddef>
#include <optional>

namespace cairn::backup {
namespace {

constexpr std::size_t kEscapeBytes = 6;  // "\uXXXX"
// As long as the escape it replaces, so the output never outgrows the input and one reserve is
// enough.
constexpr std::string_view kReplacementEscape = "\\ufffd";

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The code unit of the "\uXXXX" escape that starts at `at`, or nothing when none starts there.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t at) {
  // The length test comes first, so an escape cut off by the end of the text gives nothing and is
  // not read past the end.
  if (at + kEscapeBytes > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + kEscapeBytes; ++i) {
    const std::optional<unsigned> digit = hex_digit(text[i]);
    if (!digit) return std::nullopt;
    unit = unit * 16 + *digit;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  std::size_t at = 0;
  while (at < json_text.size()) {
    const std::size_t backslash = json_text.find('\\', at);
    if (backslash == std::string_view::npos) break;
    out.append(json_text, at, backslash - at);
    at = backslash;
    const std::optional<unsigned> unit = unicode_escape_at(json_text, at);
    if (!unit) {
      // Another escape: its second byte goes with it, so the "u" after an escaped backslash never
      // starts one.
      out.append(json_text, at, 2);
      at += 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = unicode_escape_at(json_text, at + kEscapeBytes);
      if (next && is_low_surrogate(*next)) {
        out.append(json_text, at, 2 * kEscapeBytes);
        at += 2 * kEscapeBytes;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      out.append(kReplacementEscape);
    } else {
      out.append(json_text, at, kEscapeBytes);
    }
    at += kEscapeBytes;
  }
  // A lone backslash as the last byte leaves `at` one past the end, where append would throw.
  if (at < json_text.size()) out.append(json_text, at);
  return out;
}

}  // namespace cairn::backup
