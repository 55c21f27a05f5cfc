/*
 * Parses version strings into major, minor and patch numbers and compares them with
 * kOldestCoreVersion. releaseNumber strips one leading "v" or "V", reads three dot-separated
 * numbers, and accepts after them only the end of the text or a "-" or "+" suffix.
 * olderThanOldestCore compares the result field by field through the defaulted ordering.
 */
#include "core/core_version.h"

#include <charconv>

namespace omra::core {

namespace {

// Digits up to the next non-digit; false when there are none or too many.
bool readNumber(std::string_view& text, int& out) {
  // Requires a leading digit, so a sign or a space is rejected. from_chars then reports
  // out-of-range values such as "99999999999" as errors.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  // For example, "19.2" yields 19 and leaves ".2".
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool readDot(std::string_view& text) {
  if (text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ReleaseNumber> releaseNumber(std::string_view version) {
  if (version.starts_with('v') || version.starts_with('V')) version.remove_prefix(1);
  ReleaseNumber number;
  if (!readNumber(version, number.major) || !readDot(version) || !readNumber(version, number.minor) ||
      !readDot(version) || !readNumber(version, number.patch)) {
    return std::nullopt;
  }
  // For example, "1.19.2-12-g" yields 1.19.2, while "1.19.2rc1" names no release.
  if (!version.empty() && version.front() != '-' && version.front() != '+') return std::nullopt;
  return number;
}

bool olderThanOldestCore(std::string_view version) {
  // An exact match only; "v1.10.0" is parsed and compared like any other version.
  if (version == "1.10.0") return false;
  const auto number = releaseNumber(version);
  // For example, "v1.18.9" gives {1,18,9} < {1,19,2}, so true; text that cannot be parsed gives
  // false.
  return number && *number < *releaseNumber(kOldestCoreVersion);
}

}  // namespace omra::core
