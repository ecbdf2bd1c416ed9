/*
 * Checks the conversion of a day count, with 1970-01-01 as day 0 and earlier days negative, into a
 * Gregorian year, month and day.
 */
#include "base/civil_date.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace cairn {
namespace {

TEST(CivilDate, CountsDaysFrom1970InTheGregorianCalendar) {
  struct Case {
    const char* name;
    std::int64_t days;
    std::int64_t year;
    unsigned month;
    unsigned day;
  };
  // A cycle of 400 years has 97 leap days, so 400 * 365 + 97 = 146097 days lead back to the same
  // date.
  const Case cases[] = {
      {"the epoch", 0, 1970, 1, 1},
      {"the day before 1970", -1, 1969, 12, 31},
      {"a leap day", 19782, 2024, 2, 29},
      {"1900 has no leap day", -25508, 1900, 3, 1},
      {"one whole 400-year cycle on", 146097, 2370, 1, 1},
      {"the leap day of year 0", -719469, 0, 2, 29},
      {"a cycle before year 0", -719469 - 146097, -400, 2, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CivilDate date = civil_date_from_days(c.days);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
  }
}

}  // namespace
}  // namespace cairn
