/*
 * Runs tables of header and field texts through the retry-delay parsers and fixes which become
 * whole seconds and which become no value. Each row's name goes into the trace, so a failure tells
 * which row it was. The seconds parsers are expected to round fractions up and to trim blanks, and
 * the last test checks the plain number reader, which gives a double and trims nothing.
 */
#include "cloud/retry_delay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace cairn::cloud {
namespace {

// 2^64 - 1, the expected result for infinity and for numbers that do not fit, so a huge delay
// stays huge instead of wrapping to a short one.
constexpr std::uint64_t kMax = 18446744073709551615u;

// A positive wait is not cut to none: 0.000001 gives 1. Yet 1e-400 gives 0, since it is below the
// smallest double and is zero before any rounding. -0.5 is refused, not rounded up to 0.
TEST(RetryAfter, ReadsDecimalSecondsRoundedUp) {
  const struct {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"whole", "7", 7},
      {"fraction rounds up", "2.5", 3},
      {"zero", "0", 0},
      {"negative zero", "-0", 0},
      {"negative", "-1", std::nullopt},
      {"small negative", "-0.5", std::nullopt},
      {"plus sign", "+4", 4},
      {"blanks and tab around", " \t5 ", 5},
      {"exponent", "1.5e2", 150},
      {"negative exponent", "25E-1", 3},
      {"leading point", ".5", 1},
      {"trailing point", "5.", 5},
      {"infinity", "inf", kMax},
      {"infinity spelt out", "+Infinity", kMax},
      {"beyond the double range", "1e400", kMax},
      {"beyond unsigned 64 bits", "1e20", kMax},
      {"below the double range", "1e-400", 0},
      {"tiny but positive", "0.000001", 1},
      {"not a number", "NaN", std::nullopt},
      {"nan with payload", "nan(1)", std::nullopt},
      {"hex float", "0x1p3", std::nullopt},
      {"http date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", "  ", std::nullopt},
      {"point alone", ".", std::nullopt},
      {"exponent without digits", "1e", std::nullopt},
      {"two signs", "--1", std::nullopt},
      {"two points", "1.5.2", std::nullopt},
      {"digit grouping", "1_000", std::nullopt},
      {"a unit", "5s", std::nullopt},
      {"non-ASCII byte", "5\xc2\xa0", std::nullopt},
      {"control byte", "5\r", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the row's own string, which outlives the call.
    const std::optional<std::string_view> header =
        c.header.has_value() ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(parse_retry_after(header), c.seconds);
  }
}

// 3ss gives 3, while s alone leaves no number to read.
TEST(GeminiRetryDelay, DropsTrailingSecondMarks) {
  const struct {
    const char* name;
    const char* delay;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"seconds", "37s", 37},
      {"fraction", "1.5s", 2},
      {"blanks around", " 3s\n", 3},
      {"every trailing s", "3ss", 3},
      {"without mark", "12", 12},
      {"mark alone", "s", std::nullopt},
      {"negative", "-1s", std::nullopt},
      {"minutes", "3m", std::nullopt},
      {"mark inside", "3s5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_gemini_retry_delay(c.delay), c.seconds);
  }
}

TEST(DecimalNumber, ReadsTheWholeTextIndependentOfTheLocale) {
  EXPECT_EQ(parse_decimal_number("2.05"), 2.05);
  EXPECT_EQ(parse_decimal_number("-1e3"), -1000.0);
  EXPECT_EQ(parse_decimal_number("2,5"), std::nullopt);
  EXPECT_EQ(parse_decimal_number(" 2"), std::nullopt);
  EXPECT_EQ(parse_decimal_number("-inf"), -std::numeric_limits<double>::infinity());
  // The exponent itself does not fit in a signed 64-bit integer, so reading it must not overflow.
  // With only zero digits in front, even a huge positive exponent gives 0, not infinity.
  EXPECT_EQ(parse_decimal_number("1e-99999999999999999999"), 0.0);
  EXPECT_EQ(parse_decimal_number("0.0000e99999999999999999999"), 0.0);
}

}  // namespace
}  // namespace cairn::cloud
