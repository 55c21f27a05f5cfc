/*
 * Converts between Unix time and local calendar dates at the fixed zone offset, and builds the
 * panel's date strings, reset countdowns and year-later times from those dates. Each public
 * function takes the same path: it turns Unix time into a Civil date through civilOf, works on the
 * date fields, and turns the result back into Unix time through unixOf or daysFromCivil. The
 * conversions in both directions use the same kZoneOffset, so a round trip lands on the same
 * instant.
 */
#include "calendar.h"

#include <cstdio>

namespace panel {

namespace {

// Added to Unix time to get local seconds, and subtracted again whenever a local date is turned
// back into Unix time.
constexpr int64_t kZoneOffset = 8 * 3600;
constexpr int64_t kDay = 86400;

struct Civil {
  int64_t year;
  int month;  // 1-12
  int day;    // 1-31
  // Seconds since local midnight; civilFromLocal keeps it in 0..86399, even for times before the
  // epoch.
  int64_t secondOfDay;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts January and February as months 13 and 14 of the previous year, so the leap day falls at
  // the end of the counted year. Example, 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080,
  // and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // Floor division, so that years before 0 fall into a negative 400-year era of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil civilFromLocal(int64_t local) {
  // Floor split into day and second. For local=-1, the division gives days=0 and second=-1, and
  // the correction below turns that into days=-1 and second=86399.
  int64_t days = local / kDay;
  int64_t second = local % kDay;
  if (second < 0) {
    second += kDay;
    --days;
  }
  // Counts days from 0000-03-01 so that the era arithmetic can mirror daysFromCivil.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // A March-based year that lands on January or February belongs to the following calendar year.
  return Civil{yoe + era * 400 + (m <= 2), m, d, second};
}

Civil civilOf(int64_t unixTime) { return civilFromLocal(unixTime + kZoneOffset); }

int daysInMonth(int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1..12; unixOf carries larger months into the next year before calling this.
  return month == 2 && leap ? 29 : days[month - 1];
}

// Unix time of a local date and second of the day; a day past the month's
// end is moved back to its last day.
int64_t unixOf(int64_t year, int month, int day, int64_t secondOfDay) {
  // Callers pass month+1, so 13 becomes January of the next year. For example, (2024, 13) becomes
  // (2025, 1).
  while (month > 12) {
    month -= 12;
    ++year;
  }
  // Example: an expiry day of 31 in February 2024 is clamped to 29, and in February 2023 to 28.
  if (day > daysInMonth(year, month)) day = daysInMonth(year, month);
  return daysFromCivil(year, month, day) * kDay + secondOfDay - kZoneOffset;
}

}  // namespace

std::string panelDate(int64_t unixTime) {
  const Civil c = civilOf(unixTime);
  char out[32];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return out;
}

std::optional<int64_t> daysToNextReset(int method, std::optional<int64_t> expiredAt, int64_t now) {
  // Unknown methods also give none, through the default case below.
  if (method == 2 || !expiredAt) return std::nullopt;
  const Civil today = civilOf(now);
  const Civil expiry = civilOf(*expiredAt);
  int64_t next = 0;
  switch (method) {
    case 0:
      next = unixOf(today.year, today.month + 1, 1, 0);
      break;
    case 1:
      // Example: it is now 2024-01-31 10:00 and the expiry is on a 31st at 09:00. This month's
      // candidate has already passed, so the next reset is February's clamped last day, 2024-02-29
      // 09:00.
      next = unixOf(today.year, today.month, expiry.day, expiry.secondOfDay);
      if (next <= now) next = unixOf(today.year, today.month + 1, expiry.day, expiry.secondOfDay);
      break;
    case 3:
      next = unixOf(today.year + 1, 1, 1, 0);
      break;
    case 4:
      next = unixOf(today.year, expiry.month, expiry.day, expiry.secondOfDay);
      // The same as the monthly case, but a year at a time: this year's expiry month and day, else
      // next year's.
      if (next <= now) next = unixOf(today.year + 1, expiry.month, expiry.day, expiry.secondOfDay);
      break;
    default:
      return std::nullopt;
  }
  if (next <= now) return 0;
  // Ceiling division: a reset 1 second away counts as 1 day, exactly 86400 seconds counts as 1,
  // and 86401 seconds counts as 2.
  return (next - now + kDay - 1) / kDay;
}

int64_t oneYearLater(int64_t unixTime) {
  const Civil c = civilOf(unixTime);
  // daysFromCivil counts 29 February of a common year as 1 March.
  return daysFromCivil(c.year + 1, c.month, c.day) * kDay + c.secondOfDay - kZoneOffset;
}

std::string tradeNumberPrefix(int64_t unixTime) {
  const Civil c = civilOf(unixTime);
  // The local hour, 0..23.
  const int hour = static_cast<int>(c.secondOfDay / 3600);
  const int second = static_cast<int>(c.secondOfDay % 60);
  char out[32];
  std::snprintf(out, sizeof out, "%04lld%02d%02d%02d%02d%02d", static_cast<long long>(c.year), c.month, c.day, hour,
                c.month, second);
  return out;
}

}  // namespace panel
