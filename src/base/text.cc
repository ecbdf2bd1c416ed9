#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cairn {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

UChar32 to_icu(char32_t cp) { return static_cast<UChar32>(cp); }

enum class CaseMapping { kLower, kUpper };

std::string map_case(std::string_view text, CaseMapping mapping) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU measures lengths in int32_t, so a longer text is mapped in pieces cut before a lead byte.
  constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 30;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t piece = std::min(text.size() - offset, kMaxPieceBytes);
    for (int back = 0; back < 3 && offset + piece < text.size() && is_continuation(text[offset + piece]); ++back) {
      --piece;
    }
    const icu::StringPiece source(text.data() + offset, static_cast<int32_t>(piece));
    UErrorCode status = U_ZERO_ERROR;
    // "" is ICU's root locale: no language-specific rules such as Turkish dotless i.
    if (mapping == CaseMapping::kLower) {
      icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
    } else {
      icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
    }
    // ICU fails here only when it cannot allocate; the piece is then kept as it is rather than lost.
    if (U_FAILURE(status)) out.append(text.substr(offset, piece));
    offset += piece;
  }
  return out;
}

}  // namespace

// Decodes by the table of well-formed byte sequences, so overlong forms, surrogates and values
// above U+10FFFF are rejected by the byte ranges alone, without decoding first.
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t offset) {
  using Form = Utf8Sequence::Form;
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) return {lead, 1, Form::kWellFormed};

  std::size_t trail_count = 0;
  char32_t cp = 0;
  unsigned char low = 0x80;  // allowed range of the first trail byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacementChar, 1, Form::kIllFormed};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < trail_count; ++i) {
    const std::size_t at = offset + length;
    if (at >= text.size()) return {kReplacementChar, length, Form::kCutShort};
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < low || byte > high) return {kReplacementChar, length, Form::kIllFormed};
    cp = (cp << 6) | (byte & 0x3F);
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return {cp, length, Form::kWellFormed};
}

namespace {

// The offset of the first byte from `offset` on that is not ASCII, or the end. Most text is ASCII, so
// eight bytes are looked at together for as long as none of them has its top bit set.
std::size_t skip_ascii(std::string_view text, std::size_t offset) {
  constexpr std::uint64_t kTopBits = 0x8080808080808080ull;
  while (offset + sizeof(std::uint64_t) <= text.size()) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, text.data() + offset, sizeof eight);
    if ((eight & kTopBits) != 0) break;
    offset += sizeof eight;
  }
  while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80) ++offset;
  return offset;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (true) {
    offset = skip_ascii(text, offset);
    if (offset == text.size()) return true;
    // Two-byte characters (Latin letters with marks, such as the Danish ones) are the most common of
    // the rest: a lead byte from 0xC2 to 0xDF and one continuation byte.
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead >= 0xC2 && lead <= 0xDF && offset + 1 < text.size() &&
        (static_cast<unsigned char>(text[offset + 1]) & 0xC0) == 0x80) {
      offset += 2;
      continue;
    }
    const Utf8Sequence decoded = decode_utf8_at(text, offset);
    if (decoded.form != Utf8Sequence::Form::kWellFormed) return false;
    offset += decoded.length;
  }
}

char32_t decode_next(std::string_view text, std::size_t& offset) {
  if (static_cast<unsigned char>(text[offset]) < 0x80) return static_cast<unsigned char>(text[offset++]);
  const Utf8Sequence decoded = decode_utf8_at(text, offset);
  offset += decoded.length;
  return decoded.cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  // ASCII answers without a table look-up: white space there is TAB to CR and the blank.
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return cp <= kMaxCodePoint && u_isUWhiteSpace(to_icu(cp));
}

bool is_alphabetic(char32_t cp) { return cp <= kMaxCodePoint && u_isUAlphabetic(to_icu(cp)); }

bool is_numeric(char32_t cp) {
  switch (general_category(cp)) {
    case GeneralCategory::kDecimalNumber:
    case GeneralCategory::kLetterNumber:
    case GeneralCategory::kOtherNumber:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

GeneralCategory general_category(char32_t cp) {
  if (cp > kMaxCodePoint) return GeneralCategory::kUnassigned;
  switch (static_cast<UCharCategory>(u_charType(to_icu(cp)))) {
    case U_UPPERCASE_LETTER:
      return GeneralCategory::kUppercaseLetter;
    case U_LOWERCASE_LETTER:
      return GeneralCategory::kLowercaseLetter;
    case U_TITLECASE_LETTER:
      return GeneralCategory::kTitlecaseLetter;
    case U_MODIFIER_LETTER:
      return GeneralCategory::kModifierLetter;
    case U_OTHER_LETTER:
      return GeneralCategory::kOtherLetter;
    case U_NON_SPACING_MARK:
      return GeneralCategory::kNonspacingMark;
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::kSpacingMark;
    case U_ENCLOSING_MARK:
      return GeneralCategory::kEnclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
      return GeneralCategory::kDecimalNumber;
    case U_LETTER_NUMBER:
      return GeneralCategory::kLetterNumber;
    case U_OTHER_NUMBER:
      return GeneralCategory::kOtherNumber;
    case U_CONNECTOR_PUNCTUATION:
      return GeneralCategory::kConnectorPunctuation;
    case U_DASH_PUNCTUATION:
      return GeneralCategory::kDashPunctuation;
    case U_START_PUNCTUATION:
      return GeneralCategory::kOpenPunctuation;
    case U_END_PUNCTUATION:
      return GeneralCategory::kClosePunctuation;
    case U_INITIAL_PUNCTUATION:
      return GeneralCategory::kInitialPunctuation;
    case U_FINAL_PUNCTUATION:
      return GeneralCategory::kFinalPunctuation;
    case U_OTHER_PUNCTUATION:
      return GeneralCategory::kOtherPunctuation;
    case U_MATH_SYMBOL:
      return GeneralCategory::kMathSymbol;
    case U_CURRENCY_SYMBOL:
      return GeneralCategory::kCurrencySymbol;
    case U_MODIFIER_SYMBOL:
      return GeneralCategory::kModifierSymbol;
    case U_OTHER_SYMBOL:
      return GeneralCategory::kOtherSymbol;
    case U_SPACE_SEPARATOR:
      return GeneralCategory::kSpaceSeparator;
    case U_LINE_SEPARATOR:
      return GeneralCategory::kLineSeparator;
    case U_PARAGRAPH_SEPARATOR:
      return GeneralCategory::kParagraphSeparator;
    case U_CONTROL_CHAR:
      return GeneralCategory::kControl;
    case U_FORMAT_CHAR:
      return GeneralCategory::kFormat;
    case U_SURROGATE:
      return GeneralCategory::kSurrogate;
    case U_PRIVATE_USE_CHAR:
      return GeneralCategory::kPrivateUse;
    default:
      return GeneralCategory::kUnassigned;
  }
}

bool is_punctuation(char32_t cp) {
  switch (general_category(cp)) {
    case GeneralCategory::kConnectorPunctuation:
    case GeneralCategory::kDashPunctuation:
    case GeneralCategory::kOpenPunctuation:
    case GeneralCategory::kClosePunctuation:
    case GeneralCategory::kInitialPunctuation:
    case GeneralCategory::kFinalPunctuation:
    case GeneralCategory::kOtherPunctuation:
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t cp) { return general_category(cp) == GeneralCategory::kControl; }

std::string_view trim_white_space(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Sequence decoded = decode_utf8_at(text, offset);
    if (decoded.form != Utf8Sequence::Form::kWellFormed || !is_white_space(decoded.cp)) break;
    offset += decoded.length;
  }
  return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last character; a UTF-8 character has at most three trail
    // bytes. The character counts only when it is well-formed and ends exactly at `end`.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(text[start])) --start;
    const Utf8Sequence decoded = decode_utf8_at(text.substr(0, end), start);
    if (decoded.form != Utf8Sequence::Form::kWellFormed || start + decoded.length != end || !is_white_space(decoded.cp))
      break;
    end = start;
  }
  return text.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  constexpr std::size_t kNoPiece = std::string_view::npos;
  std::vector<std::string_view> pieces;
  std::size_t piece_start = kNoPiece;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t at = offset;
    const char32_t cp = decode_next(text, offset);
    if (!is_white_space(cp)) {
      if (piece_start == kNoPiece) piece_start = at;
    } else if (piece_start != kNoPiece) {
      pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = kNoPiece;
    }
  }
  if (piece_start != kNoPiece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string to_lower(std::string_view text) { return map_case(text, CaseMapping::kLower); }

std::string to_upper(std::string_view text) { return map_case(text, CaseMapping::kUpper); }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += is_continuation(byte) ? 0 : 1;
  return count;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  // A character takes at least one byte, so a text of n bytes or fewer has n characters or fewer.
  if (text.size() <= n) return std::string(text);
  if (n == 0) return {};
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == n) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

}  // namespace cairn
