/*
 * Works out how many whole seconds a provider asks the client to wait. parse_retry_after and
 * parse_gemini_retry_delay each clean up their own form of the text, then share one path:
 * parse_decimal_number checks the grammar and gives a double, and whole_seconds_rounded_up makes
 * it an integer. nullopt from either step means no usable delay and is passed on.
 */
#include "cloud/retry_delay.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"

namespace cairn::cloud {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - from;
}

// The power of ten of the leading digit of a mantissa written with `integer` and `fraction` digits:
// 12.5 gives 1, 0.03 gives -2, 0 gives nothing.
std::optional<std::int64_t> leading_power_of_ten(std::string_view integer, std::string_view fraction) {
  const std::size_t first_integer = integer.find_first_not_of('0');
  if (first_integer != std::string_view::npos) {
    // "0012" gives 4 - 2 - 1 = 1: leading zeros do not count.
    return static_cast<std::int64_t>(integer.size() - first_integer) - 1;
  }
  const std::size_t first_fraction = fraction.find_first_not_of('0');
  if (first_fraction != std::string_view::npos) return -static_cast<std::int64_t>(first_fraction) - 1;
  return std::nullopt;
}

// The exponent digits as a number, held within a bound far beyond any double's range.
std::int64_t bounded_exponent(std::string_view digits, bool negative) {
  constexpr std::int64_t kBound = 1'000'000;
  std::int64_t value = 0;
  for (const char c : digits) {
    // The bound is tested after each digit, so a long run of digits cannot overflow; further
    // digits could not bring the number back below it.
    value = value * 10 + (c - '0');
    if (value > kBound) {
      value = kBound;
      break;
    }
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::string_view unsigned_part = text.substr(at);
  // Tested after the sign, so "-inf" is read too.
  if (equals_ignoring_ascii_case(unsigned_part, "inf") || equals_ignoring_ascii_case(unsigned_part, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(unsigned_part, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const std::size_t integer_digits = count_digits(text, at);
  const std::string_view integer = text.substr(at, integer_digits);
  at += integer_digits;
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t fraction_digits = count_digits(text, at);
    fraction = text.substr(at, fraction_digits);
    at += fraction_digits;
  }
  // "5." and ".5" pass, a lone "." does not.
  if (integer.empty() && fraction.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative_exponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negative_exponent = text[at] == '-';
      ++at;
    }
    const std::size_t exponent_digits = count_digits(text, at);
    if (exponent_digits == 0) return std::nullopt;
    exponent = bounded_exponent(text.substr(at, exponent_digits), negative_exponent);
    at += exponent_digits;
  }
  // Anything left over, as in "3 s" or "0x10", refuses the whole text.
  if (at != text.size()) return std::nullopt;

  // The grammar is checked, so from_chars sees a plain unsigned decimal it reads in full.
  const std::string_view digits = text.substr(text.size() - unsigned_part.size());
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars gives this one error for too large and too small alike and leaves value unchanged,
  // so the decimal power decides: "1e400" gives 0 + 400 and infinity, "0.03e-400" gives -2 - 400
  // and zero.
  if (error == std::errc::result_out_of_range) {
    const std::optional<std::int64_t> power = leading_power_of_ten(integer, fraction);
    const bool too_large = power.has_value() && *power + exponent > 0;
    value = too_large ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  // The sign comes last because from_chars was given the unsigned part; "-0" becomes -0.0.
  return negative ? -value : value;
}

std::optional<std::uint64_t> whole_seconds_rounded_up(double seconds) {
  // NaN needs its own test because it does not compare less than 0; -0.0 passes and ends as 0.
  if (std::isnan(seconds) || seconds < 0) return std::nullopt;
  // 2.5 becomes 3. Infinity stays as it is and is caught by the bound below, which has to precede
  // the cast: converting an out-of-range double is undefined.
  const double rounded = std::ceil(seconds);
  // 2^64: the first double above every unsigned 64-bit value.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header) {
  if (!header.has_value()) return std::nullopt;
  for (const char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    // Runs before the trimming, so a line break at either end refuses the header instead of being
    // trimmed off.
    if (!((byte >= 0x20 && byte <= 0x7E) || byte == '\t')) return std::nullopt;
  }
  const std::optional<double> seconds = parse_decimal_number(trim_white_space(*header));
  if (!seconds.has_value()) return std::nullopt;
  return whole_seconds_rounded_up(*seconds);
}

std::optional<std::uint64_t> parse_gemini_retry_delay(std::string_view delay) {
  // "37s" leaves "37". Trimming is not repeated after the "s" is gone, so "37 s" leaves "37 " and
  // is refused.
  std::string_view number = trim_white_space(delay);
  while (number.ends_with('s')) number.remove_suffix(1);
  const std::optional<double> seconds = parse_decimal_number(number);
  if (!seconds.has_value()) return std::nullopt;
  return whole_seconds_rounded_up(*seconds);
}

}  // namespace cairn::cloud
