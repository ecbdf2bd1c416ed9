// The recovery key's text form: writing, cleaning typed input, and strict reading.

#include "crypto/recovery_key.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/key_sealing.h"
#include "crypto_fixtures.h"

namespace cairn::crypto {
namespace {

// Follows a recovery key in both directions. Bytes are written as symbols of 5 bits each in dashed
// groups of five; typed text first goes through normalize_recovery_key_input, which drops
// separators, and then through decode_recovery_key, which ignores case, refuses foreign
// characters, checks the length and returns the key. Characters are judged before length, so a
// text with both defects gets the first message here. These are the English texts; one test
// switches to Danish.
constexpr std::string_view kCharacterText = "Invalid character in the recovery key.";
constexpr std::string_view kLengthText = "Invalid recovery key (wrong length).";

// bytes() is called twice, so it must give a view of the key's own storage; two separate copies
// would not form one range.
std::vector<unsigned char> key_vector(const Key32& key) { return {key.bytes().begin(), key.bytes().end()}; }

TEST(FormatRecoveryKey, WritesTheKnownTexts) {
  // 256 bits fill 51 symbols and leave one bit for a 52nd, whose other four bits are zero. The
  // pattern 0x55 gives 01010 and 10101 in turn, A and N, and its last bit 1 becomes 10000, which
  // is G.
  EXPECT_EQ(format_recovery_key(repeated(0x55, 32)), kKnownRecoveryKey);
  EXPECT_EQ(format_recovery_key(repeated(0x00, 32)), "00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00");
  EXPECT_EQ(format_recovery_key(repeated(0xFF, 32)), "ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZG");
  // 24 bits make five symbols with one spare zero bit: 01100 00101 10001 00110 00110.
  EXPECT_EQ(format_recovery_key(std::vector<unsigned char>{'a', 'b', 'c'}), "C5H66");
  EXPECT_EQ(format_recovery_key({}), "");
  EXPECT_EQ(kKnownRecoveryKey.size(), 62u);
}

TEST(GroupRecoverySymbols, CutsRunsOfFiveWithAShorterLastOne) {
  EXPECT_EQ(group_recovery_symbols("ABCDEFGHJKM", 5), (std::vector<std::string>{"ABCDE", "FGHJK", "M"}));
  EXPECT_EQ(group_recovery_symbols("ABCDE", 5), (std::vector<std::string>{"ABCDE"}));
  // Empty text gives no groups at all, not one empty group.
  EXPECT_TRUE(group_recovery_symbols("", 5).empty());
}

TEST(NormalizeRecoveryKeyInput, DropsDashesAndWhiteSpaceAnywhere) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Case is left alone here, and characters that are not separators stay so that decoding can
  // refuse them. The vertical tab literal is split before E because a hex escape would otherwise
  // take E as another digit.
  const Case cases[] = {
      {"dashes", "AB-CD--E-", "ABCDE"},
      {"ASCII white space",
       " A\tB\nC\rD\x0b"
       "E\x0c",
       "ABCDE"},
      {"no-break and ideographic spaces", "A\u00a0B\u3000C", "ABC"},
      {"other Unicode spaces", "A\u0085B\u1680C\u2000D\u200aE\u2028F\u2029G\u202fH\u205fI", "ABCDEFGHI"},
      {"zero-width space stays", "A\u200bB", "A\u200bB"},
      {"other characters stay", "a_b.c", "a_b.c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_recovery_key_input(c.input), c.expected);
  }
}

TEST(DecodeRecoveryKey, ReadsTypedFormsOfTheSameKey) {
  std::string alternating;  // the 50 symbols before the last group of 55x32: "ANAN...AN"
  for (int i = 0; i < 25; ++i) alternating += "AN";
  struct Case {
    const char* name;
    std::string typed;
  };
  // Only the top bit of the last symbol belongs to the key. G is 10000 and Z is 11111, so both
  // endings give the same 32 bytes.
  const Case cases[] = {
      {"as written", std::string(kKnownRecoveryKey)},
      {"lower case with blanks", "anana nanan anana nanan anana nanan anana nanan anana nanan ag"},
      {"mixed case, line breaks and dashes", "AnAnA-\nnAnAn anana-NANAN\r\nANANA NANAN ANANA NANAN ANANA NANAN AG"},
      {"no separators", alternating + "AG"},
      {"no-break and ideographic spaces", "ANANA\u00a0NANAN\u3000" + alternating.substr(10) + "AG"},
      {"spare bits of the last symbol differ", alternating + "AZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = decode_recovery_key(normalize_recovery_key_input(c.typed));
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(key_vector(*key), repeated(0x55, 32));
  }
}

TEST(DecodeRecoveryKey, RefusesCharactersBeforeLength) {
  // One symbol short of a full key: adding one character gives the right length, so only the
  // character itself can be at fault.
  const std::string key51(51, '0');
  struct Case {
    const char* name;
    std::string typed;
    std::string_view message;
  };
  // I, L and O are refused, not read as 1 and 0. Upper-casing comes before both checks: the fi
  // ligature brings in an I, while sharp s becomes SS, which is allowed but makes 53 symbols.
  const Case cases[] = {
      {"I for one", key51 + "I", kCharacterText},
      {"L for one", key51 + "L", kCharacterText},
      {"O for zero", key51 + "O", kCharacterText},
      {"U", key51 + "u", kCharacterText},
      {"dotless i upper-cases to I", key51 + "ı", kCharacterText},
      {"ligature fi upper-cases to FI", key51 + "ﬁ", kCharacterText},
      {"underscore", key51 + "_", kCharacterText},
      {"zero-width space", key51 + "\u200b0", kCharacterText},
      {"short text with a refused character", "C5H6I", kCharacterText},
      {"51 symbols", key51, kLengthText},
      {"53 symbols", key51 + "00", kLengthText},
      {"empty", "", kLengthText},
      {"three bytes", "C5H66", kLengthText},
      {"sharp s adds two symbols", key51 + "ß", kLengthText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = decode_recovery_key(normalize_recovery_key_input(c.typed));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message, c.message);
  }
}

TEST(DecodeRecoveryKey, AcceptsLettersWhoseUpperCaseIsInTheAlphabet) {
  // 49 zeros, then "ſ" (S), "ß" (SS): 52 symbols; the same as typing "SSS".
  auto key = decode_recovery_key(std::string(49, '0') + "ſß");
  // The typed text above has 53 bytes in UTF-8 but 52 symbols once upper-cased, so length has to
  // be counted after that step.
  auto expected = decode_recovery_key(std::string(49, '0') + "SSS");
  ASSERT_TRUE(key.has_value() && expected.has_value());
  EXPECT_EQ(key_vector(*key), key_vector(*expected));
}

TEST(DecodeRecoveryKey, FailsInDanishToo) {
  // A named local lives through both calls; an unnamed temporary would be gone after its own
  // statement.
  const LanguageScope danish("da");
  EXPECT_EQ(decode_recovery_key("O").error().message, "Ugyldigt tegn i recovery-nøglen.");
  EXPECT_EQ(decode_recovery_key("0").error().message, "Ugyldig recovery-nøgle (forkert længde).");
}

TEST(DecodeRecoveryKey, ReadsBackRandomKeysWhateverTheSpacingAndCase) {
  // The seed fixes the choice of case and fillers but not the keys, so the assertions print the
  // typed text.
  std::mt19937 random(20240611);
  const std::string fillers[] = {" ", "-", "\t", "\u00a0", "\n", "\u3000"};
  for (int round = 0; round < 50; ++round) {
    const Key32 key = generate_key_bytes();
    std::string typed;
    for (const char c : format_recovery_key(key.bytes())) {
      typed.push_back(random() % 2 == 0 ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (random() % 4 == 0) typed += fillers[random() % std::size(fillers)];
    }
    auto decoded = decode_recovery_key(normalize_recovery_key_input(typed));
    ASSERT_TRUE(decoded.has_value()) << typed;
    ASSERT_EQ(key_vector(*decoded), key_vector(key)) << typed;
  }
}

}  // namespace
}  // namespace cairn::crypto
