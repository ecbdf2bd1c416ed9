// The base64 writer, and the strict reader: its messages in their order, and the same verdicts and
// bytes as libsodium's strict decoder on every short string over a small, troublesome alphabet.

#include "base/base64.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace cairn {
namespace {

// The view ends before the literal's closing zero, so "A" gives exactly one byte, 0x41.
std::vector<unsigned char> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

TEST(EncodeBase64, WritesTheStandardAlphabetWithFill) {
  EXPECT_EQ(encode_base64(bytes_of_text("")), "");
  EXPECT_EQ(encode_base64(bytes_of_text("A")), "QQ==");
  EXPECT_EQ(encode_base64(bytes_of_text("hej dig")), "aGVqIGRpZw==");
  // These 24 bits split into 111110 111111 111110 111111, that is 62, 63, 62, 63: the two symbols
  // in which the standard and the URL alphabet differ.
  EXPECT_EQ(encode_base64(std::vector<unsigned char>{0xfb, 0xff, 0xbf}), "+/+/");
  // Sixteen bytes are five full groups and one byte over, so 20 symbols are followed by two more
  // and two fills.
  EXPECT_EQ(encode_base64(std::vector<unsigned char>(16, 0x33)), "MzMzMzMzMzMzMzMzMzMzMw==");
}

TEST(ReadBase64, DecodesWellFormedTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"full group", "AAAA", {0, 0, 0}},
      {"one fill", "AAA=", {0, 0}},
      {"two fills", "QQ==", bytes_of_text("A")},
      {"two groups", "aGVqIGRpZw==", bytes_of_text("hej dig")},
      {"plus and slash", "+/+/", {0xfb, 0xff, 0xbf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = read_base64(c.text);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, c.bytes);
  }
}

TEST(ReadBase64, NamesTheFirstDefect) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Symbols are named by byte value, 61 being the equals sign, and offsets count bytes from 0. In
  // "A!AA!" the fifth byte is left over after a full group and is checked first, so offset 4 is
  // named ahead of the bad byte at offset 1. In "QR==" the R is 17, or 010001; only its top two
  // bits carry data, and the four spare bits are not zero, so it is refused.
  const Case cases[] = {
      {"three symbols", "AAA", "Invalid padding"},
      {"missing fill", "AA=", "Invalid padding"},
      {"surplus fill", "AAAA==", "Invalid symbol 61, offset 4."},
      {"lone symbol", "AAAAA", "Invalid input length: 5"},
      {"lone bad byte comes first", "A!AA!", "Invalid symbol 33, offset 4."},
      {"space inside", "A A=", "Invalid symbol 32, offset 1."},
      {"space at the end", "AAAA ", "Invalid symbol 32, offset 4."},
      {"fill first", "=AAA", "Invalid symbol 61, offset 0."},
      {"symbol after fill", "AA=A", "Invalid symbol 61, offset 2."},
      {"fill in the body", "AA==AA==", "Invalid symbol 61, offset 2."},
      {"bad byte in the body", "AAAA*AAA", "Invalid symbol 42, offset 4."},
      {"non-ASCII names its first byte", "AAé=", "Invalid symbol 195, offset 2."},
      {"url alphabet", "AA-_", "Invalid symbol 45, offset 2."},
      {"spare bits of three symbols", "AAB=", "Invalid last symbol 66, offset 2."},
      {"spare bits of two symbols", "QR==", "Invalid last symbol 82, offset 1."},
      {"line break", "AAAA\nAAAA", "Invalid symbol 10, offset 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = read_base64(c.text);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, c.message);
  }
}

// Every string of up to 7 bytes over "AQB=/" and the space against libsodium's strict decoder: every
// shape of a body followed by a last group, each byte valid, misplaced or foreign.
TEST(ReadBase64, AgreesWithLibsodiumOnEveryShortString) {
  // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
  // result is a failure.
  ASSERT_GE(sodium_init(), 0);
  // A is 0 and Q is 16, so both leave the spare bits before a fill at zero, while B is 1 and the
  // slash is 63, so both set some.
  constexpr std::string_view kSymbols = "AQB=/ ";
  std::string text;
  std::vector<unsigned char> expected(8);
  std::size_t compared = 0;
  const auto compare = [&] {
    size_t length = 0;
    // The first null means that no characters are skipped, so a space is an error. The last one,
    // in place of an end pointer, makes the decoder fail unless it uses up the whole text.
    const int result = sodium_base642bin(expected.data(), expected.size(), text.data(), text.size(), nullptr, &length,
                                         nullptr, sodium_base64_VARIANT_ORIGINAL);
    const auto ours = read_base64(text);
    ++compared;
    if ((result == 0) != ours.has_value()) {
      ADD_FAILURE() << "verdicts differ on \"" << text << "\"";
      return false;
    }
    if (result == 0 &&
        std::vector<unsigned char>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length)) != *ours) {
      ADD_FAILURE() << "bytes differ on \"" << text << "\"";
      return false;
    }
    return true;
  };
  for (std::size_t length = 0; length <= 7; ++length) {
    std::vector<std::size_t> digits(length, 0);
    while (true) {
      text.clear();
      for (std::size_t d : digits) text.push_back(kSymbols[d]);
      if (!compare()) return;
      // Counts up like an odometer in base 6 with the first digit turning fastest. When every
      // digit has wrapped to zero, i equals length and this length is done; for length 0 that is
      // right after the empty string.
      std::size_t i = 0;
      while (i < length && ++digits[i] == kSymbols.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
  // The sum of 6 to the power n for n from 0 to 7, which proves that no string was skipped.
  EXPECT_EQ(compared, 335923u);
}

}  // namespace
}  // namespace cairn
