#pragma once
// Dates as the panel computes them, in its time zone (Asia/Shanghai, UTC+8,
// no daylight saving): dates of the info pseudo-nodes, the days to the next
// traffic reset, and the digits of a trade number.
#include <cstdint>
#include <optional>
#include <string>

namespace panel {

// "YYYY-MM-DD" of a Unix time.
std::string panelDate(int64_t unixTime);

// Reset methods of a plan: 0 first day of the month, 1 monthly on the expiry
// day, 2 never, 3 first day of the year, 4 yearly on the expiry date.
// Days (rounded up) from `now` to the next reset, or none when there is none
// (no plan, method "never", or no expiry).
std::optional<int64_t> daysToNextReset(int method, std::optional<int64_t> expiredAt, int64_t now);

// The same local date and time a year later; 29 February runs over into
// 1 March, as the panel's date library adds a year.
int64_t oneYearLater(int64_t unixTime);

// date('YmdHms') of the panel's order numbers (the second "m" is the month
// again, as the panel has it).
std::string tradeNumberPrefix(int64_t unixTime);

}  // namespace panel
