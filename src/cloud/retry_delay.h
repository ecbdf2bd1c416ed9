#pragma once

// How long a provider asks the client to wait: the Retry-After header (seconds; its date form is not
// used) and the retry delay in Gemini's error details ("37s"). Numbers are read by one strict decimal
// grammar of our own, independent of the C locale:
//   [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?   or   [+-]? (inf | infinity | nan)
// (the words in any letter case), using the whole text; no hex form, no "nan(...)". Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace cairn::cloud {

// The number the whole text spells, or nullopt. Magnitudes beyond the double range give ±infinity,
// those below it ±0.
std::optional<double> parse_decimal_number(std::string_view text);

// A number of seconds rounded up to whole seconds, saturating at the largest unsigned 64-bit value;
// nullopt for NaN and for negative numbers (-0 counts as 0).
std::optional<std::uint64_t> whole_seconds_rounded_up(double seconds);

// The Retry-After header: every byte a visible ASCII character, a blank or a tab, and the value
// trimmed of white space a decimal number of 0 or more. "2.5" waits 3 s; "-1" and a date give nothing.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header);

// Gemini's RetryInfo.retryDelay: trimmed, every trailing "s" removed, then a decimal number of 0 or more.
std::optional<std::uint64_t> parse_gemini_retry_delay(std::string_view delay);

}  // namespace cairn::cloud
