// The core's reported version against the oldest release the program relies on.
#include "core/core_version.h"

#include <gtest/gtest.h>

namespace omra::core {
namespace {

// By the table, v1.19.2 is the oldest release not counted old: v1.19.1 and v1.18.10 are old,
// v1.19.17 and v2.0.0 are not.
TEST(CoreVersion, OnlyAReleaseOlderThanTheOldestIsOld) {
  // A leading v is optional and a suffix after - or + is kept as a release; anything not parsed as
  // a release is never called old.
  const struct {
    const char* reported;
    bool release;
    bool old;
  } cases[] = {
      {"v1.19.2", true, false},          {"v1.19.1", true, true},
      {"v1.18.10", true, true},          {"v1.19.17", true, false},
      {"v2.0.0", true, false},           {"1.19.2", true, false},
      {"1.19.0", true, true},            {"v1.19.1-12-gabcdef0", true, true},
      {"v1.19.2-standin", true, false},  {"v1.20.0+debian", true, false},
      {"alpha-2f3a1b0", false, false},   {"1.10.0", true, false},  // the source's placeholder
      {"", false, false},                {"v1.19", false, false},
      {"v1.19.x", false, false},         {"v-1.19.2", false, false},
      {"v1.19.2beta", false, false},     {"v99999999999.0.0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(releaseNumber(c.reported).has_value(), c.release);
    // Same string through both functions, so parsing and the age check stay consistent.
    EXPECT_EQ(olderThanOldestCore(c.reported), c.old);
  }
}

}  // namespace
}  // namespace omra::core
