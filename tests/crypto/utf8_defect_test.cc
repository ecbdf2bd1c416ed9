// The first defect of bytes that should be UTF-8, in the decrypt command's words.

#include "crypto/utf8_defect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cairn::crypto {
namespace {

// Checks that utf8_defect returns nothing for valid text and otherwise describes the first defect,
// with its byte index and either the length of the bad sequence or the fact that the input ended
// too early.
TEST(Utf8Defect, NamesTheFirstBadSequenceByTheLongestPossiblePrefix) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> defect;
  };
  // The length counts the bytes that could still have begun a valid character. After E2 82 an x
  // breaks a good two-byte start, so 2; after E0 the byte 80 is already impossible, so 1. Input
  // that ends on a good start is called incomplete instead. The NUL case passes its length because
  // a plain literal would stop at the NUL.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"Danish letters and an emoji", "blåbærgrød 😀", std::nullopt},
      {"NUL is text", std::string("a\0b", 3), std::nullopt},
      {"stray byte",
       "a\xff"
       "b",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"lone continuation byte", "\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong two-byte form", "\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong three-byte form", "\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "ok\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"three-byte form broken at its third byte", "\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"four-byte form broken at its fourth byte", "ab\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 2"},
      {"ends inside a character", "ok\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"ends inside a four-byte character", "\xe2\x82\xac\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(utf8_defect({data, c.bytes.size()}), c.defect);
  }
}

}  // namespace
}  // namespace cairn::crypto
