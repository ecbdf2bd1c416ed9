#pragma once

// Numbers and citation marks in the local model's answers, and the test of whether a number of an
// answer is backed by the numbers of its sources. Notes are written with Danish and English decimal
// marks and thousands groups alike, so every number is brought to one normalized text before it is
// compared. Pure functions and a value type; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace cairn::assistant {

// The length in bytes of the citation mark "[n]" (1 to 3 ASCII digits) that starts at byte `offset`,
// or 0 when none starts there. Longer digit runs and anything else inside the brackets are no mark.
std::size_t citation_mark_length(std::string_view text, std::size_t offset);

// The n of every citation mark, in order of appearance, duplicates kept.
std::vector<std::uint32_t> extract_citation_numbers(std::string_view text);

// `digits` (ASCII digits) without its leading "0" characters; "0" when nothing remains.
std::string strip_leading_zeros(std::string_view digits);

// The numbers of a text as normalized texts, in order of appearance. Citation marks are not numbers.
// A number starts at an ASCII digit that does not follow a letter or digit ("B12" holds none) and
// runs on over "." or "," while a digit follows. Its groups (split at "." and ",") become:
// - one group: the digits without leading zeros ("007" -> "7");
// - a first group of 1 to 3 digits that are not all zeros, followed only by groups of exactly 3
//   digits: a whole number written with thousands groups ("1.234", "1,234" -> "1234");
// - otherwise the last group is the fraction, without trailing zeros ("3,5" -> "3.5",
//   "1.234,56" -> "1234.56", "2,50" -> "2.5", "0,125" -> "0.125", "4,0" -> "4").
// A first group of only zeros is never a thousands group: "0,125" means an eighth in every language
// the notes are written in.
std::vector<std::string> extract_numbers(std::string_view text);

// The numbers that the sources of an answer (and the caller's own text, such as the question) make
// available to it. Built once per check; `backs` may then be asked for each number of the answer.
class SourceNumbers {
 public:
  // At most this many source values take part in the arithmetic tests; it bounds the pairs tried.
  static constexpr std::size_t kMaxValues = 40;

  SourceNumbers(std::span<const std::string> sources, std::optional<std::string_view> extra_text);

  // Whether `number` (a normalized text from extract_numbers) is backed:
  // - a whole number of one digit always is (answers count and list freely);
  // - a number that the sources hold in any spelling is;
  // - so is a percentage of a source fraction 0 < v <= 1 ("25" from "0,25"), a span of years between
  //   two source years 1800..2200 (counted exclusive or inclusive), and, for numbers with at least
  //   three digits before the decimal point, the sum, product, difference or either quotient of two
  //   source values (a value paired with itself included).
  // Derived values are compared after rounding them to as many decimals as `number` shows.
  bool backs(std::string_view number) const;

 private:
  std::unordered_set<std::string> texts_;
  std::vector<double> values_;  // the first kMaxValues distinct texts, in order of first appearance
};

}  // namespace cairn::assistant
