// The crypto records' base64: the reader's message wrapped in the message language.

#include "crypto/base64.h"

#include <gtest/gtest.h>

#include "crypto_fixtures.h"

namespace cairn::crypto {
namespace {

TEST(DecodeBase64, WrapsTheDecoderMessageInTheMessageLanguage) {
  EXPECT_EQ(decode_base64("AA=A").error().message, "Invalid base64 data: Invalid symbol 61, offset 2.");
  const LanguageScope danish("da");
  EXPECT_EQ(decode_base64("AAA").error().message, "Ugyldig base64-data: Invalid padding");
}

}  // namespace
}  // namespace cairn::crypto
