#pragma once

// Calendar dates from day counts, in the proleptic Gregorian calendar. Pure; any thread.

#include <cstdint>

namespace cairn {

struct CivilDate {
  std::int64_t year;  // astronomical: year 0 is 1 BC
  unsigned month;     // 1 to 12
  unsigned day;       // 1 to 31
};

// The date `days` days after 1970-01-01 (before it when negative), for any 64-bit count.
CivilDate civil_date_from_days(std::int64_t days);

}  // namespace cairn
