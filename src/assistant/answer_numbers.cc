/*
 * Finds numbers and citation marks in text and decides whether a number in an answer follows from
 * the numbers in its sources. extract_numbers blanks the marks, cuts out digit runs and normalizes
 * each one; both sides of a comparison must come through it, because backs looks for an equal
 * string first. Only when that fails is the number parsed and tried as a percentage, a year span
 * or simple arithmetic on two source values. A SourceNumbers is filled by its constructor and only
 * read afterwards.
 */
#include "assistant/answer_numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/text.h"

namespace cairn::assistant {
namespace {

// A derived value must match the answer's number this closely once rounded to its decimals.
constexpr double kMatchTolerance = 1e-9;

// Spans of years are only read between plausible years of notes.
constexpr double kFirstYear = 1800.0;
constexpr double kLastYear = 2200.0;
constexpr double kMaxYearSpan = 400.0;

// Numbers with fewer digits before the decimal point are too easy to hit by chance with some
// combination of two source values.
constexpr std::size_t kMinArithmeticIntegerDigits = 3;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_group_separator(char c) { return c == '.' || c == ','; }

bool is_all_zeros(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// The token must have a digit on both sides of each separator, so no group is empty. Group lengths
// alone decide which separator is decimal: "1.234,56" splits into 1, 234 and 56, the two-digit end
// rules out thousands groups, and so 1 and 234 join to 1234 with 56 as the fraction.
std::string normalize_number_token(std::string_view token) {
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= token.size(); ++i) {
    if (i == token.size() || is_group_separator(token[i])) {
      groups.push_back(token.substr(start, i - start));
      start = i + 1;
    }
  }
  if (groups.size() == 1) return strip_leading_zeros(groups[0]);

  // Four or more leading digits rule out grouping: "1234.567" keeps its fraction, while "123.567"
  // becomes 123567.
  bool thousands = groups[0].size() <= 3 && !is_all_zeros(groups[0]);
  for (std::size_t i = 1; thousands && i < groups.size(); ++i) thousands = groups[i].size() == 3;

  std::string integer_digits;
  const std::size_t integer_groups = thousands ? groups.size() : groups.size() - 1;
  for (std::size_t i = 0; i < integer_groups; ++i) integer_digits.append(groups[i]);
  std::string integer = strip_leading_zeros(integer_digits);
  if (thousands) return integer;

  std::string_view fraction = groups.back();
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (fraction.empty()) return integer;
  return integer + "." + std::string(fraction);
}

std::optional<double> parse_decimal(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_whole(double value) { return std::floor(value) == value; }

// The answer's number as a target for derived values: x, and the rounding to its own decimals.
class Target {
 public:
  Target(double value, std::size_t decimals) : value_(value), scale_(std::pow(10.0, static_cast<double>(decimals))) {}

  bool accepts(double candidate) const {
    // The product of two huge values can overflow to infinity, which is no match.
    if (!std::isfinite(candidate)) return false;
    // For "333.3" the scale is 10, so a candidate of 1000 / 3 becomes 3333 / 10 and matches.
    const double rounded = std::round(candidate * scale_) / scale_;
    return std::fabs(rounded - value_) < kMatchTolerance;
  }

 private:
  double value_;
  double scale_;
};

// A source value 0.333 backs both "33" and "33.3", because 33.3 is rounded to the decimals the
// answer shows.
bool is_percentage(const Target& target, std::span<const double> values) {
  for (double v : values) {
    if (v > 0.0 && v <= 1.0 && target.accepts(v * 100.0)) return true;
  }
  return false;
}

bool is_year_span(double x, std::span<const double> values) {
  if (!is_whole(x) || x < 0.0 || x >= kMaxYearSpan) return false;
  auto is_year = [](double v) { return is_whole(v) && v >= kFirstYear && v <= kLastYear; };
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!is_year(values[i])) continue;
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      if (!is_year(values[j])) continue;
      const double span = std::fabs(values[i] - values[j]);
      if (span == x || span == x + 1.0) return true;
    }
  }
  return false;
}

bool is_arithmetic_result(const Target& target, std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double a = values[i];
    // Starting at i pairs a value with itself too, so 150 backs "300". 40 values make at most 820
    // pairs.
    for (std::size_t j = i; j < values.size(); ++j) {
      const double b = values[j];
      if (target.accepts(a + b) || target.accepts(a * b) || target.accepts(std::fabs(a - b))) return true;
      if (b != 0.0 && target.accepts(a / b)) return true;
      if (a != 0.0 && target.accepts(b / a)) return true;
    }
  }
  return false;
}

}  // namespace

std::size_t citation_mark_length(std::string_view text, std::size_t offset) {
  if (offset >= text.size() || text[offset] != '[') return 0;
  // The scan stops after three digits, so in "[1234]" it rests on the 4, which is not the closing
  // bracket, and the result is 0.
  std::size_t end = offset + 1;
  while (end < text.size() && end - offset <= 3 && is_ascii_digit(text[end])) ++end;
  const std::size_t digits = end - offset - 1;
  if (digits == 0 || digits > 3 || end >= text.size() || text[end] != ']') return 0;
  return end + 1 - offset;
}

std::vector<std::uint32_t> extract_citation_numbers(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t length = citation_mark_length(text, i);
    if (length == 0) continue;
    std::uint32_t n = 0;
    // Leaves out the closing bracket. "[0]" comes out as 0, so a caller must check that n names a
    // source.
    for (std::size_t k = i + 1; k + 1 < i + length; ++k) n = n * 10 + static_cast<std::uint32_t>(text[k] - '0');
    numbers.push_back(n);
    i += length - 1;
  }
  return numbers;
}

std::string strip_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return std::string(digits.substr(first));
}

std::vector<std::string> extract_numbers(std::string_view text) {
  // "[12]" points at a source; its digits are no number of the answer.
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t mark = citation_mark_length(text, i);
    if (mark > 0) {
      // The space keeps the digits on either side apart: "3[1]4" yields 3 and 4, not 34.
      plain.push_back(' ');
      i += mark;
    } else {
      plain.push_back(text[i++]);
    }
  }

  std::vector<std::string> numbers;
  // In "B1.5" the B blocks the 1, the point clears the flag, and 5 is taken as a number.
  bool after_alphanumeric = false;
  std::size_t i = 0;
  while (i < plain.size()) {
    if (is_ascii_digit(plain[i]) && !after_alphanumeric) {
      const std::size_t start = i;
      while (i < plain.size() && is_ascii_digit(plain[i])) ++i;
      // A separator counts only when a digit follows, so the full stop in "in 2019." is left out,
      // and "3, 4" is two numbers where "3,4" is one.
      while (i + 1 < plain.size() && is_group_separator(plain[i]) && is_ascii_digit(plain[i + 1])) {
        ++i;
        while (i < plain.size() && is_ascii_digit(plain[i])) ++i;
      }
      numbers.push_back(normalize_number_token(std::string_view(plain).substr(start, i - start)));
      after_alphanumeric = true;  // a number always ends with a digit
      continue;
    }
    after_alphanumeric = is_alphanumeric(decode_next(plain, i));
  }
  return numbers;
}

SourceNumbers::SourceNumbers(std::span<const std::string> sources, std::optional<std::string_view> extra_text) {
  std::size_t distinct = 0;
  auto add = [&](std::string_view text) {
    for (std::string& number : extract_numbers(text)) {
      if (texts_.count(number) > 0) continue;
      // Each distinct text spends a slot, even one too large to parse. From the 41st on, a number
      // still backs its own spelling but takes no part in derived values.
      if (distinct++ < kMaxValues) {
        if (std::optional<double> value = parse_decimal(number)) values_.push_back(*value);
      }
      texts_.insert(std::move(number));
    }
  };
  // The sources go first, so extra_text gets only the slots they leave.
  for (const std::string& source : sources) add(source);
  if (extra_text) add(*extra_text);
}

bool SourceNumbers::backs(std::string_view number) const {
  const std::size_t point = number.find('.');
  if (point == std::string_view::npos && number.size() < 2) return true;
  // Comes before parsing, so a number too large for a double can still match its own text.
  if (texts_.count(std::string(number)) > 0) return true;

  const std::optional<double> x = parse_decimal(number);
  if (!x) return false;
  const std::size_t integer_digits = point == std::string_view::npos ? number.size() : point;
  // "12.5" has 2 integer digits and 1 decimal: it can match 0.125 as a percentage but is too short
  // for the arithmetic test.
  const std::size_t decimals = point == std::string_view::npos ? 0 : number.size() - point - 1;
  const Target target(*x, decimals);

  if (is_percentage(target, values_)) return true;
  if (is_year_span(*x, values_)) return true;
  return integer_digits >= kMinArithmeticIntegerDigits && is_arithmetic_result(target, values_);
}

}  // namespace cairn::assistant
