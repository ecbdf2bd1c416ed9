#include "base/civil_date.h"

#include <chrono>

namespace cairn {
namespace {

// The Gregorian calendar repeats itself every 400 years, which are this many days.
constexpr std::int64_t kDaysPer400Years = 146097;

}  // namespace

CivilDate civil_date_from_days(std::int64_t days) {
  // std::chrono's calendar reaches the years -32767 to 32767 only: whole 400-year cycles are taken out
  // first (rounding toward minus infinity) and added back to the year.
  std::int64_t cycles = days / kDaysPer400Years;
  std::int64_t rest = days % kDaysPer400Years;
  if (rest < 0) {
    rest += kDaysPer400Years;
    --cycles;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{rest}}};
  return {.year = static_cast<int>(date.year()) + cycles * 400,
          .month = static_cast<unsigned>(date.month()),
          .day = static_cast<unsigned>(date.day())};
}

}  // namespace cairn
