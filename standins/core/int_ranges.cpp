/*
 * Turns text such as "80/443,1000-2000" into inclusive ranges. unsignedRanges trims whitespace,
 * gives no ranges for "" and "*", turns commas into slashes, refuses more than 28 items and passes
 * the rest to unsignedRangesFromList. That function parses each bound with parseBound.
 */
#include "int_ranges.h"

#include <algorithm>
#include <limits>

#include "text_fields.h"

namespace standin {

namespace {

// strconv.ParseUint(text, 10, 64), then the conversion to a `bits`-wide type.
std::optional<unsigned long long> parseBound(const std::string& text, int bits) {
  // Only ASCII digits are accepted, so signs, spaces and empty bounds are refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // The check runs before the multiply and add, so a value past the 64-bit maximum is refused
    // and never wraps.
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Narrower types keep only their low bits: with bits 16, 65537 becomes 1.
  if (bits < 64) value &= (1ULL << bits) - 1;
  return value;
}

}  // namespace

std::optional<std::vector<UnsignedRange>> unsignedRanges(const std::string& text, int bits) {
  std::string expected = trimmedOf(text, " \t\r\n\v\f");
  std::vector<UnsignedRange> ranges;
  if (expected.empty() || expected == "*") return ranges;
  std::replace(expected.begin(), expected.end(), ',', '/');
  const auto items = splitFields(expected, '/');
  if (items.size() > 28) return std::nullopt;
  return unsignedRangesFromList(items, bits);
}

std::optional<std::vector<UnsignedRange>> unsignedRangesFromList(const std::vector<std::string>& items, int bits) {
  std::vector<UnsignedRange> ranges;
  for (const auto& item : items) {
    if (item.empty()) continue;
    const auto bounds = splitFields(item, '-');
    if (bounds.size() > 2) return std::nullopt;
    const auto start = parseBound(trimmedOf(bounds[0], "[ ]"), bits);
    if (!start) return std::nullopt;
    auto end = start;
    if (bounds.size() == 2) {
      end = parseBound(trimmedOf(bounds[1], "[ ]"), bits);
      if (!end) return std::nullopt;
    }
    // Bounds are ordered, so "2000-1000" gives start 1000 and end 2000; a single number gives
    // start equal to end.
    ranges.push_back({std::min(*start, *end), std::max(*start, *end)});
  }
  return ranges;
}

}  // namespace standin
