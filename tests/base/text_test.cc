/*
 * Pins down the UTF-8 and Unicode helpers with tables of named rows, each run under SCOPED_TRACE
 * so that a failure names its row. The early tests cover counting, cutting, validating, decoding
 * and encoding; the later ones cover character properties, trimming, splitting and case mapping.
 * Ill-formed input runs through many of the tables: validation rejects it, decoding replaces it
 * with U+FFFD, and trimming, splitting and case mapping leave its bytes as they are.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cairn {
namespace {

// Adjacent literals keep a hex escape from swallowing the letter after it ("\xE2\x82" "a").

TEST(TruncateChars, CutsAtWholeCharacters) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t n;
    std::string expected;
  };
  // The count n is in code points. In "a😀b" the middle character takes four bytes, so n = 2 gives
  // five bytes of text, and n = 1 must stop before the first of those four.
  const Case cases[] = {
      {"two of three Danish letters", "æøå", 2, "\xC3\xA6\xC3\xB8"},
      {"all Danish letters when n equals the count", "æøå", 3, "æøå"},
      // Six bytes but three characters: n between the two must not cut by bytes.
      {"n between char count and byte count", "æøå", 5, "æøå"},
      {"four-byte char left out before the cut", "a😀b", 1, "a"},
      {"four-byte char kept whole at the cut", "a😀b", 2, "a\xF0\x9F\x98\x80"},
      {"n larger than the text", "abc", 10, "abc"},
      {"n zero", "abc", 0, ""},
      {"n zero on a multibyte text", "æøå", 0, ""},
      {"n zero on a leading stray byte",
       "\x80"
       "abc",
       0, ""},
      {"empty text", "", 4, ""},
      {"trailing space is kept", "ab  ", 3, "ab "},
      {"combining mark is its own character", "e\u0301x", 1, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate_chars(c.text, c.n), c.expected);
  }
}

// A count is of code points, neither bytes nor what a reader sees as one letter: "€😀" is seven
// bytes but counts 2, and an e with a combining accent also counts 2.
TEST(CountChars, CountsScalarValuesNotBytes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t expected;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"two-byte letters", "æøå", 3},
      {"three- and four-byte chars", "€😀", 2},
      {"combining mark", "e\u0301", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_chars(c.text), c.expected);
  }
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
  struct Case {
    const char* name;
    std::string_view text;
    bool expected;
  };
  // Many rows sit on either side of a limit. After an ED lead the second byte may go up to 9F,
  // since A0 and above would encode surrogates; after F4 it may go up to 8F, the end of Unicode.
  // Overlong forms spend more bytes than needed: C0 AF would unpack to 2F, the slash, which has a
  // one-byte form.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"two, three and four bytes", "æ€😀", true},
      {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
      {"first after surrogates U+E000", "\xEE\x80\x80", true},
      {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash in two bytes", "\xC0\xAF", false},
      {"overlong in two bytes, C1 lead", "\xC1\xBF", false},
      {"overlong slash in three bytes", "\xE0\x80\xAF", false},
      {"overlong slash in four bytes", "\xF0\x80\x80\xAF", false},
      {"high surrogate U+D800", "\xED\xA0\x80", false},
      {"low surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "a\xFF", false},
      {"truncated two-byte at end", "ab\xC3", false},
      {"truncated three-byte before ascii",
       "\xE2\x82"
       "a",
       false},
      {"truncated four-byte at end", "\xF0\x9F\x98", false},
      {"stray continuation byte", "a\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.expected);
  }
}

// One replacement stands for the longest run of bytes that could have begun a character. E2 82 is
// a good start, so both bytes go into one U+FFFD. C0 can begin nothing, so it is replaced alone
// and AF after it becomes a second one. A0 may not follow ED, which is why three surrogate bytes
// give three replacements.
TEST(DecodeNext, WalksCodePointsAndReplacesIllFormedSequences) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<char32_t> expected;
  };
  const Case cases[] = {
      {"one of each length", "aæ€😀", {U'a', 0xE6, 0x20AC, 0x1F600}},
      // The truncated sequence is one replacement, and the ASCII after it is not swallowed.
      {"truncated three-byte then ascii",
       "\xE2\x82"
       "a",
       {0xFFFD, U'a'}},
      {"truncated four-byte then a whole one",
       "\xF0\x9F"
       "\xF0\x9F\x98\x80",
       {0xFFFD, 0x1F600}},
      {"overlong lead and its trail each replaced", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"surrogate: lead, then two stray trails", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char32_t> decoded;
    // decode_next moves this offset past what it read. The loop relies on at least one byte being
    // consumed per call, and the final check shows that the walk ends exactly at the end of the
    // text.
    std::size_t offset = 0;
    while (offset < c.text.size()) decoded.push_back(decode_next(c.text, offset));
    EXPECT_EQ(decoded, c.expected);
    EXPECT_EQ(offset, c.text.size());
  }
}

// The difference matters to a caller that gets text in pieces: a cut-short sequence may be
// completed by more bytes, while an ill-formed one never can be.
TEST(DecodeUtf8At, TellsABadByteFromATextThatEndsInsideACharacter) {
  using Form = Utf8Sequence::Form;
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t length;
    Form form;
  };
  // The length covers only the bytes that fit together. E2 82 has length 2 whether the text ends
  // there or an "a" follows; only the form differs. FF cannot start a character, so it is
  // ill-formed with length 1 even as the last byte.
  const Case cases[] = {
      {"whole three-byte character", "\xE2\x82\xAC", 3, Form::kWellFormed},
      {"cut after two of three bytes", "\xE2\x82", 2, Form::kCutShort},
      {"cut after three of four bytes", "\xF0\x9F\x98", 3, Form::kCutShort},
      {"a bad byte where the third belongs",
       "\xE2\x82"
       "a",
       2, Form::kIllFormed},
      {"a bad lead byte at the very end is no cut", "\xFF", 1, Form::kIllFormed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Sequence sequence = decode_utf8_at(c.text, 0);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.form, c.form);
  }
}

TEST(AppendUtf8, WritesEachLengthAndReplacesNonScalarValues) {
  std::string out;
  // The code points need one, two, three and four bytes in turn, then come the highest valid one,
  // a surrogate and a value past the end. The last two each become EF BF BD, the encoding of
  // U+FFFD. The string is not cleared in between, so this also shows that the function appends.
  for (char32_t cp : {U'a', char32_t{0xE6}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}, char32_t{0xD800},
                      char32_t{0x110000}}) {
    append_utf8(out, cp);
  }
  EXPECT_EQ(out,
            "a"
            "\xC3\xA6"
            "\xE2\x82\xAC"
            "\xF0\x9F\x98\x80"
            "\xF4\x8F\xBF\xBF"
            "\xEF\xBF\xBD"
            "\xEF\xBF\xBD");
}

TEST(CharacterClasses, FollowUnicodeProperties) {
  struct Case {
    const char* name;
    char32_t cp;
    bool white_space;
    bool alphabetic;
    bool numeric;
  };
  // White space follows the Unicode property, not looks or names: U+00A0 and U+0085 have it, while
  // U+200B does not. Numeric takes in decimal digits, letter numbers and other numbers, so ² and ½
  // count. A value past U+10FFFF must answer false throughout.
  const Case cases[] = {
      {"space", U' ', true, false, false},
      {"tab", U'\t', true, false, false},
      {"no-break space U+00A0", 0x00A0, true, false, false},
      {"next line U+0085", 0x0085, true, false, false},
      {"ideographic space U+3000", 0x3000, true, false, false},
      {"line separator U+2028", 0x2028, true, false, false},
      {"zero width space U+200B", 0x200B, false, false, false},
      {"byte order mark U+FEFF", 0xFEFF, false, false, false},
      {"latin e acute", U'é', false, true, false},
      {"cyrillic zhe", U'Ж', false, true, false},
      {"han character", U'中', false, true, false},
      {"arabic alef", U'ا', false, true, false},
      {"ascii digit (Nd)", U'7', false, false, true},
      {"arabic-indic three (Nd)", U'٣', false, false, true},
      // Letter numbers are Alphabetic as well as Numeric.
      {"roman numeral twelve (Nl)", U'Ⅻ', false, true, true},
      {"superscript two (No)", U'²', false, false, true},
      {"vulgar fraction half (No)", U'½', false, false, true},
      {"underscore", U'_', false, false, false},
      {"exclamation mark", U'!', false, false, false},
      {"beyond U+10FFFF", 0x110000, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_white_space(c.cp), c.white_space);
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic);
    EXPECT_EQ(is_numeric(c.cp), c.numeric);
    // Alphanumeric is the union of the two classes, so Ⅻ, which is in both, is still simply true.
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphabetic || c.numeric);
  }
}

TEST(GeneralCategory, NamesTheCategoryOfEachKind) {
  using enum GeneralCategory;
  struct Case {
    const char* name;
    char32_t cp;
    GeneralCategory expected;
    bool punctuation;
  };
  // One row for each of the thirty general categories, plus a value outside Unicode, which counts
  // as unassigned. Punctuation is exactly the seven P categories, so "+" and "^" are symbols here
  // although C's ispunct accepts them in the default locale.
  const Case cases[] = {
      {"Lu", U'A', kUppercaseLetter, false},
      {"Ll", U'a', kLowercaseLetter, false},
      {"Lt", U'ǅ', kTitlecaseLetter, false},
      {"Lm", U'ʰ', kModifierLetter, false},
      {"Lo", U'中', kOtherLetter, false},
      {"Mn", 0x0301, kNonspacingMark, false},
      {"Mc", 0x0903, kSpacingMark, false},
      {"Me", 0x20DD, kEnclosingMark, false},
      {"Nd", U'٣', kDecimalNumber, false},
      {"Nl", U'Ⅻ', kLetterNumber, false},
      {"No", U'²', kOtherNumber, false},
      {"Pc", U'_', kConnectorPunctuation, true},
      {"Pd", U'-', kDashPunctuation, true},
      {"Ps", U'(', kOpenPunctuation, true},
      {"Pe", U')', kClosePunctuation, true},
      {"Pi", U'«', kInitialPunctuation, true},
      {"Pf", U'»', kFinalPunctuation, true},
      {"Po", U'!', kOtherPunctuation, true},
      {"Sm", U'+', kMathSymbol, false},
      {"Sc", U'€', kCurrencySymbol, false},
      {"Sk", U'^', kModifierSymbol, false},
      {"So", U'©', kOtherSymbol, false},
      {"Zs", U' ', kSpaceSeparator, false},
      {"Zl", 0x2028, kLineSeparator, false},
      {"Zp", 0x2029, kParagraphSeparator, false},
      {"Cc", U'\n', kControl, false},
      {"Cf", 0x200B, kFormat, false},
      {"Cs", 0xD800, kSurrogate, false},
      {"Co", 0xE000, kPrivateUse, false},
      {"Cn", 0x0378, kUnassigned, false},
      {"beyond U+10FFFF", 0x110000, kUnassigned, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(general_category(c.cp), c.expected);
    EXPECT_EQ(is_punctuation(c.cp), c.punctuation);
    // Control means Cc alone: U+200B is a format character and must give false.
    EXPECT_EQ(is_control(c.cp), c.expected == kControl);
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view both;
    std::string_view start;
    std::string_view end;
  };
  const Case cases[] = {
      {"ascii", "  a b\t\n", "a b", "a b\t\n", "  a b"},
      {"no-break and ideographic space", "\u00A0x\u3000", "x", "x\u3000", "\u00A0x"},
      {"line separator", "\u2028x\u2028", "x", "x\u2028", "\u2028x"},
      {"multibyte letters next to white space", "\u3000é é\u3000", "é é", "é é\u3000", "\u3000é é"},
      {"zero width space is kept", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"only white space", " \u00A0\u3000\u2028 ", "", "", ""},
      {"empty", "", "", "", ""},
      // A lone A0 byte is not U+00A0; ill-formed bytes are never trimmed.
      {"lone A0 byte", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
      {"truncated sequence before a space", "x\xC2 ", "x\xC2", "x\xC2 ", "x\xC2"},
      {"stray byte after white space", "x\u3000\x80", "x\u3000\x80", "x\u3000\x80", "x\u3000\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.both);
    EXPECT_EQ(trim_start(c.text), c.start);
    EXPECT_EQ(trim_end(c.text), c.end);
  }
}

// The pieces are compared as views, with leading, trailing and repeated white space leaving no
// empty piece. Text without any other character gives an empty list, not a list with one empty
// string.
TEST(SplitWhiteSpace, SplitsAtRunsWithoutEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view text;
    Pieces expected;
  };
  const Case cases[] = {
      {"ascii runs and ends", "  a  b\tc\n", {"a", "b", "c"}},
      {"non-ascii white space", "a\u00A0b\u3000c\u2028d", {"a", "b", "c", "d"}},
      {"zero width space does not split", "a\u200Bb c", {"a\u200Bb", "c"}},
      {"multibyte pieces", "æø\u3000å", {"æø", "å"}},
      {"one piece", "single", {"single"}},
      {"only white space", " \u3000 ", {}},
      {"empty", "", {}},
      {"ill-formed byte stays in its piece", "a\xFF b", {"a\xFF", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_white_space(c.text), c.expected);
  }
}

// A full mapping may change the length, so the result cannot be written over the input in place:
// "İ" grows from two bytes to three in lower case, and "ﬁ" shrinks from three to two in upper
// case. It may also depend on the neighbours: the last Σ of a word becomes ς and the others σ, so
// characters cannot be mapped one at a time. The root locale keeps the outcome independent of the
// user's language.
TEST(CaseMapping, UsesFullMappingsInTheRootLocale) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"ascii", "Hello World 42", "hello world 42", "HELLO WORLD 42"},
      {"Danish letters", "ÆøÅ", "æøå", "ÆØÅ"},
      {"sharp s upper-cases to two letters", "straße", "straße", "STRASSE"},
      {"dotted capital I lower-cases to i and a combining dot", "İ", "i\xCC\x87", "İ"},
      {"no Turkish rule in the root locale", "Iı", "iı", "II"},
      {"final sigma", "ΣΟΦΟΣ σοφος", "σοφος σοφος", "ΣΟΦΟΣ ΣΟΦΟΣ"},
      {"ligature upper-cases to two letters", "ﬁ", "ﬁ", "FI"},
      {"n preceded by apostrophe", "ŉ", "ŉ",
       "\xCA\xBC"
       "N"},
      {"empty", "", "", ""},
      {"ill-formed byte copied through",
       "A\xFF"
       "b",
       "a\xFF"
       "b",
       "A\xFF"
       "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directions run on the same text. An ill-formed byte does not end the mapping: in
    // "A\xFFb" the b after it still becomes B.
    EXPECT_EQ(to_lower(c.text), c.lower);
    EXPECT_EQ(to_upper(c.text), c.upper);
  }
}

}  // namespace
}  // namespace cairn
