#pragma once
// The core's version as its controller reports it ("GET /version"), and the
// oldest release whose behaviour the program relies on. Pure; any thread.
#include <compare>
#include <optional>
#include <string_view>

namespace omra::core {

// Named in the README; the page names it to the user when the core is older.
inline constexpr std::string_view kOldestCoreVersion = "v1.19.2";

struct ReleaseNumber {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const ReleaseNumber&) const = default;
};

// "v1.19.2", "1.19.2", "v1.19.2-12-gabcdef" (a build between releases):
// 1.19.2. Nothing for what names no release ("alpha-2f3a1b0", text).
std::optional<ReleaseNumber> releaseNumber(std::string_view version);

// True when `version` names a release older than kOldestCoreVersion. False
// for that release and newer, and for what names no release: an alpha build
// is newer than every release, and "1.10.0" is what the core's source
// reports when built without a version, not a release.
bool olderThanOldestCore(std::string_view version);

}  // namespace omra::core
