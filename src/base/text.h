#pragma once

// Text helpers shared by every subsystem: UTF-8 walking and validation, Unicode character classes,
// white-space trimming and splitting, full case mapping and the one way a text is shortened.
//
// Texts are UTF-8 in std::string / std::string_view. Character classes and case mapping come from
// ICU with the root locale, so results never depend on the user's locale. Everything here is a pure
// function of its arguments and may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {

// ---- UTF-8 ----

// What decode_next yields for an ill-formed sequence.
inline constexpr char32_t kReplacementChar = U'\uFFFD';

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing
// above U+10FFFF, no truncated or stray bytes.
bool is_valid_utf8(std::string_view text);

// Decodes the code point that starts at byte `offset` (< text.size()) and moves `offset` past it.
// An ill-formed sequence yields kReplacementChar and advances over its longest well-formed prefix
// (at least one byte), so a loop `while (offset < text.size())` always ends.
char32_t decode_next(std::string_view text, std::size_t& offset);

// One sequence read at a byte offset, for callers that must say why a text is not UTF-8.
struct Utf8Sequence {
  enum class Form {
    kWellFormed,
    kIllFormed,  // a byte that cannot begin or continue the character here
    kCutShort,   // the text ends inside a character that was well-formed so far
  };
  char32_t cp;  // kReplacementChar unless well-formed
  // Bytes taken; for an ill-formed or cut sequence its longest well-formed prefix (at least one byte).
  std::size_t length;
  Form form;
};

// The sequence that starts at byte `offset` (< text.size()). Overlong forms, surrogates and values
// above U+10FFFF are ill-formed.
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of `cp`. A surrogate or a value above U+10FFFF is written as
// kReplacementChar, so the output stays well-formed.
void append_utf8(std::string& out, char32_t cp);

// ---- Character classes (Unicode properties of one code point) ----

bool is_white_space(char32_t cp);   // White_Space property
bool is_alphabetic(char32_t cp);    // Alphabetic property
bool is_numeric(char32_t cp);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp);  // is_alphabetic or is_numeric

// Unicode general category, one value per two-letter category.
enum class GeneralCategory {
  kUppercaseLetter,       // Lu
  kLowercaseLetter,       // Ll
  kTitlecaseLetter,       // Lt
  kModifierLetter,        // Lm
  kOtherLetter,           // Lo
  kNonspacingMark,        // Mn
  kSpacingMark,           // Mc
  kEnclosingMark,         // Me
  kDecimalNumber,         // Nd
  kLetterNumber,          // Nl
  kOtherNumber,           // No
  kConnectorPunctuation,  // Pc
  kDashPunctuation,       // Pd
  kOpenPunctuation,       // Ps
  kClosePunctuation,      // Pe
  kInitialPunctuation,    // Pi
  kFinalPunctuation,      // Pf
  kOtherPunctuation,      // Po
  kMathSymbol,            // Sm
  kCurrencySymbol,        // Sc
  kModifierSymbol,        // Sk
  kOtherSymbol,           // So
  kSpaceSeparator,        // Zs
  kLineSeparator,         // Zl
  kParagraphSeparator,    // Zp
  kControl,               // Cc
  kFormat,                // Cf
  kSurrogate,             // Cs
  kPrivateUse,            // Co
  kUnassigned,            // Cn, also for values above U+10FFFF
};

GeneralCategory general_category(char32_t cp);
bool is_punctuation(char32_t cp);  // any P* category
bool is_control(char32_t cp);      // Cc

// ---- White space ----
// The results are views into the argument; they live as long as its storage.

std::string_view trim_white_space(std::string_view text);  // both ends
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The pieces between runs of White_Space, in order; never an empty piece.
std::vector<std::string_view> split_white_space(std::string_view text);

// ---- Case mapping ----
// Full mapping in the root locale: "ß" upper-cases to "SS", "İ" lower-cases to "i" + U+0307, a final
// capital sigma lower-cases to "ς". Ill-formed bytes are copied through unchanged.

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// For protocol words (header names, media types, "inf"): only the ASCII letters change case.
char ascii_lower(char c);
std::string ascii_lowered(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---- Length in characters ----
// A character is a Unicode scalar value. Both walk lead bytes only; they expect well-formed UTF-8
// (a stray continuation byte counts with the character before it, so a cut still never lands inside
// a well-formed character).

std::size_t count_chars(std::string_view text);

// The first `n` characters of `text`: the whole text when it has `n` or fewer, empty when `n` is 0.
// Never splits a character, never adds an ellipsis, never trims. The one way a text is shortened.
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace cairn
