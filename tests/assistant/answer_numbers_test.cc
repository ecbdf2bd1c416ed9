/*
 * Pins how numbers are read out of Danish and English text, and when a number counts as backed by
 * a set of source texts. The reading rules are checked first, because SourceNumbers takes raw
 * texts but is asked about numbers in the normalized spelling those rules produce, such as 1250 or
 * 3.5. The table rows are independent of one another, and SCOPED_TRACE puts the row's name into a
 * failure message. The last three tests build long sources to reach the limits on arithmetic and
 * size.
 */
#include "assistant/answer_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::assistant {
namespace {

// The normal form has a point as decimal mark, no grouping, no leading zeros and no trailing zeros
// in the fraction. A separator before exactly three digits is grouping if the first group has one
// to three digits and is not all zeros: 1.234 gives 1234, while 0,125 gives 0.125 and 1234,567
// gives 1234.567. If the groups don't fit, the last separator is the decimal mark and earlier ones
// drop out, so 1.2.3 gives 12.3.
TEST(ExtractNumbers, NormalizesDecimalMarksAndThousandsGroups) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"danish decimal comma", "3,5 kg", {"3.5"}},
      {"english decimal point", "3.5 kg", {"3.5"}},
      {"thousands with a point", "1.234 kr.", {"1234"}},
      {"thousands with a comma", "1,234 dollars", {"1234"}},
      {"danish thousands and decimals", "1.234,56", {"1234.56"}},
      {"english thousands and decimals", "1,234.56", {"1234.56"}},
      {"two thousands groups", "1.000.000", {"1000000"}},
      {"round thousands", "12.000", {"12000"}},
      {"trailing zeros of the fraction go", "2,50", {"2.5"}},
      {"a fraction of zeros leaves the whole number", "4,00", {"4"}},
      {"fraction below one", "0,25", {"0.25"}},
      {"a first group of zeros is no thousands group", "0,125", {"0.125"}},
      {"a first group of several zeros is no thousands group either", "00.500", {"0.5"}},
      {"a first group of four digits is no thousands group", "1234,567", {"1234.567"}},
      {"three groups that are not thousands", "1.2.3", {"12.3"}},
      {"leading zeros go", "007", {"7"}},
      {"zero stays", "0", {"0"}},
      {"signs are not part of a number", "-5,5 grader", {"5.5"}},
      {"a separator without a digit after it ends the number", "Det kostede 12. Og 3, ikke 4,-", {"12", "3", "4"}},
      {"several numbers in order", "Fra 1990 til 2020, ca. 30 år", {"1990", "2020", "30"}},
      {"percent sign is not part", "25 %", {"25"}},
      {"citation marks are no numbers", "Se [12] og [3].", {}},
      {"four digits in brackets are a number", "[1234]", {"1234"}},
      {"a citation mark separates like a blank", "ord[1]2", {"2"}},
      {"no number right after a letter", "B12 og x2", {}},
      {"no number right after a non-ASCII letter", "\u00e612", {}},
      {"non-ASCII digits are no numbers, nor start one", "\u0663\u0664 \u06645", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_numbers(c.text), c.expected);
  }
}

// The last digit survives even when it is a zero, and empty input gives "0" as well, so no row
// here ends in an empty string.
TEST(StripLeadingZeros, KeepsAtLeastOneDigit) {
  EXPECT_EQ(strip_leading_zeros("007"), "7");
  EXPECT_EQ(strip_leading_zeros("100"), "100");
  EXPECT_EQ(strip_leading_zeros("000"), "0");
  EXPECT_EQ(strip_leading_zeros(""), "0");
}

// Marks come back as integers in text order, with duplicates kept, so [01] and [1] are the same
// citation. Zero is passed on rather than filtered out. For [[3]] the inner bracket opens the
// mark.
TEST(ExtractCitationNumbers, TakesOneToThreeDigitsInBrackets) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"in order with duplicates", "Se [1], [2] og [1].", {1, 2, 1}},
      {"three digits", "[999]", {999}},
      {"four digits are no mark", "[1000]", {}},
      {"leading zero", "[01]", {1}},
      {"zero", "[0]", {0}},
      {"letters inside", "[1a] [a1]", {}},
      {"empty brackets", "[]", {}},
      {"blank inside", "[ 3]", {}},
      {"nested brackets", "[[3]]", {3}},
      {"unclosed", "[12", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_citation_numbers(c.text), c.expected);
  }
}

// Besides a direct match, a number can be backed by a percentage, a span of years or arithmetic on
// two values. Percentages need a source value of at most one and are rounded to the decimals of
// the number asked about: 0,1249 is 12.49 %, which backs 12, but at one decimal it is 12.5 and so
// does not back 12.4.
TEST(SourceNumbers, BacksNumbersFromTheSourcesAndWhatFollowsFromThem) {
  struct Case {
    std::string_view name;
    std::vector<std::string> sources;
    // Counts like a further source, also for year spans: 1990 in a source and 2020 here back 30.
    std::optional<std::string_view> extra_text;
    std::string_view number;
    bool backed;
  };
  // Results of arithmetic need at least three digits, since short ones would match by chance too
  // easily: 120 - 80 = 40 is refused, 1500 - 1200 = 300 is accepted. Year spans are exempt from
  // that, which is why 30 passes for 1990 and 2020 while 50 fails for 1700 and 1750. Quotients are
  // rounded to the decimals asked for: 1000 / 3 backs 333.3 and 333.33, not 333.4.
  const Case cases[] = {
      {"single digits are never examined", {}, std::nullopt, "7", true},
      {"single digit with decimals is examined", {}, std::nullopt, "7.5", false},
      {"two digits are examined", {}, std::nullopt, "10", false},
      {"thousands point in the source", {"Budget: 1.250 kr."}, std::nullopt, "1250", true},
      {"decimal comma with trailing zero in the source", {"Længde 3,50 m"}, std::nullopt, "3.5", true},
      {"any source counts", {"Ingen tal.", "Det kostede 45 kr."}, std::nullopt, "45", true},
      {"the caller's text counts", {"Ingen tal."}, "Hvad kostede 1.500 kr?", "1500", true},
      {"percentage of a fraction", {"Andel: 0,25"}, std::nullopt, "25", true},
      {"percentage of a danish eighth", {"Andel: 0,125"}, std::nullopt, "12.5", true},
      {"percentage of an english eighth", {"Share: 0.125"}, std::nullopt, "12.5", true},
      {"percentage rounded to the answer's decimals", {"Andel: 0,1249"}, std::nullopt, "12", true},
      {"percentage at the answer's precision must match", {"Andel: 0,1249"}, std::nullopt, "12.4", false},
      {"percentage of one", {"Andel: 1"}, std::nullopt, "100", true},
      {"no percentage of values above one", {"Faktor 2,5"}, std::nullopt, "250", false},
      {"span between two years", {"Født 1990.", "Flyttede i 2020."}, std::nullopt, "30", true},
      {"span counted inclusive", {"Født 1990.", "Flyttede i 2020."}, std::nullopt, "29", true},
      {"span one too long", {"Født 1990.", "Flyttede i 2020."}, std::nullopt, "31", false},
      {"second year from the caller's text", {"Født 1990."}, "Hvad skete der i 2020?", "30", true},
      {"years before 1800 make no span", {"I 1700 og 1750"}, std::nullopt, "50", false},
      {"sum", {"Pris 120 kr.", "Fragt 80 kr."}, std::nullopt, "200", true},
      {"product", {"Pris 120 kr.", "Fragt 80 kr."}, std::nullopt, "9600", true},
      {"a value paired with itself", {"Pris 120 kr."}, std::nullopt, "240", true},
      {"difference of two digits is too short", {"Pris 120 kr.", "Fragt 80 kr."}, std::nullopt, "40", false},
      {"quotient of one digit is too short", {"Pris 120 kr.", "Fragt 80 kr."}, std::nullopt, "1.5", false},
      {"difference with three digits", {"Fra 1500 til 1200 kr."}, std::nullopt, "300", true},
      {"first value over the second", {"1000 delt med 3"}, std::nullopt, "333.33", true},
      {"second value over the first", {"3 ind i 1000"}, std::nullopt, "333.33", true},
      {"quotient rounded to one decimal", {"1000 delt med 3"}, std::nullopt, "333.3", true},
      {"quotient with a wrong last decimal", {"1000 delt med 3"}, std::nullopt, "333.4", false},
      {"no source at all", {}, std::nullopt, "200", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceNumbers numbers(c.sources, c.extra_text);
    EXPECT_EQ(numbers.backs(c.number), c.backed);
  }
}

// The limit goes by order of appearance: 10 to 49 fill all forty places, leaving 5000 and 7000 as
// values 41 and 42.
TEST(SourceNumbers, OnlyTheFirstFortyValuesTakePartInArithmetic) {
  // 10 to 49 are forty distinct values whose sums, products and quotients stay below 2402.
  std::string many;
  for (int n = 10; n <= 49; ++n) many += std::to_string(n) + " ";
  many += "5000 7000";
  const std::vector<std::string> sources = {many};
  const SourceNumbers numbers(sources, std::nullopt);

  EXPECT_TRUE(numbers.backs("7000"));    // every text still backs itself
  EXPECT_TRUE(numbers.backs("2401"));    // 49 x 49
  EXPECT_FALSE(numbers.backs("12000"));  // 5000 + 7000, but both come after the first forty
}

// Fifty times 10 is one value, 11 to 48 add 38, so 5000 takes place 40 and 7000 falls outside. If
// repeats used up places, the tens alone would fill all forty and 5010 would fail.
TEST(SourceNumbers, RepeatedTextsCountOnceTowardsTheFortyValues) {
  std::string many;
  for (int k = 0; k < 50; ++k) many += "10 ";
  for (int n = 11; n <= 48; ++n) many += std::to_string(n) + " ";
  many += "5000 7000";  // the 40th and 41st distinct values
  const std::vector<std::string> sources = {many};
  const SourceNumbers numbers(sources, std::nullopt);

  EXPECT_TRUE(numbers.backs("5010"));    // 5000 + 10
  EXPECT_FALSE(numbers.backs("12000"));  // 5000 + 7000
}

// A one with 400 zeros lies beyond the largest double, about 1.8e308. If such values turned into
// infinity and were compared, two different huge numbers would look equal, hence the check with
// one more digit. Equality of text needs no numeric value and still holds.
TEST(SourceNumbers, HugeNumbersAreNotBacked) {
  const std::string huge = "1" + std::string(400, '0');
  const std::vector<std::string> sources = {"Tallene 120 og " + huge};
  const SourceNumbers numbers(sources, std::nullopt);

  EXPECT_TRUE(numbers.backs(huge));  // the same text
  EXPECT_FALSE(numbers.backs(huge + "1"));
  // 120 + 120: an unusable value among the sources must not spoil arithmetic on the rest.
  EXPECT_TRUE(numbers.backs("240"));  // the other source values still work
}

}  // namespace
}  // namespace cairn::assistant
