#pragma once
// Lists of unsigned numbers and ranges as the core reads them for port, DSCP
// and UID rules and for port-hopping options (its utils.NewUnsignedRanges):
// "80", "80/443", "1000-2000", "80,443" (commas count as slashes), at most 28
// items, empty items skipped, "[ ]" trimmed from each bound. "" and "*" give
// no ranges at all. Values wider than `bits` wrap as the core's conversion
// does.
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct UnsignedRange {
  unsigned long long start = 0;
  unsigned long long end = 0;
};

// The ranges, or nothing when the text is refused.
std::optional<std::vector<UnsignedRange>> unsignedRanges(const std::string& text, int bits);

// The same items given as a list (utils.NewUnsignedRangesFromList): each is
// one number or range, with no limit on their count.
std::optional<std::vector<UnsignedRange>> unsignedRangesFromList(const std::vector<std::string>& items, int bits);

}  // namespace standin
