// The crypto records' base64: the reader's message wrapped in the message language, and the writer.

#include "vault/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_fixtures.h"

namespace cairn::vault {
namespace {

std::vector<unsigned char> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DecodeBase64, WrapsTheDecoderMessageInTheMessageLanguage) {
  // 61 is the character code of '=', and offsets count from 0, so the fill character is reported
  // at 2.
  EXPECT_EQ(decode_base64("AA=A").error().message, "Invalid base64 data: Invalid symbol 61, offset 2.");
  // Only the prefix changes with the language; the decoder's own text stays English.
  const LanguageScope danish("da");
  EXPECT_EQ(decode_base64("AAA").error().message, "Ugyldig base64-data: Invalid padding");
}

TEST(EncodeBase64, WritesTheStandardAlphabetWithFill) {
  EXPECT_EQ(encode_base64(bytes_of_text("")), "");
  EXPECT_EQ(encode_base64(bytes_of_text("A")), "QQ==");
  EXPECT_EQ(encode_base64(bytes_of_text("hej dig")), "aGVqIGRpZw==");
  // These 24 bits split into the values 62, 63, 62, 63, the two symbols where base64 alphabets
  // differ.
  EXPECT_EQ(encode_base64(std::vector<unsigned char>{0xfb, 0xff, 0xbf}), "+/+/");
  // 16 bytes are five groups of three and one byte over, hence two fill characters.
  EXPECT_EQ(encode_base64(repeated(0x33, 16)), "MzMzMzMzMzMzMzMzMzMzMw==");
}

}  // namespace
}  // namespace cairn::vault
