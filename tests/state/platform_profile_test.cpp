// The platform profile's probe URLs: public defaults, replaced from a JSON
// profile, and clear errors for values that cannot be probe URLs.
#include "state/platform_profile.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace omra {
namespace {

TEST(PlatformProfileProbes, DefaultsArePublicEndpointsWithTheFixedSchemesAndPaths) {
  const PlatformProfile profile;
  // Only the schemes and path endings are pinned, so the default hosts can change without breaking
  // this test.
  ASSERT_EQ(profile.nodeCheckURLs.size(), 3u);
  EXPECT_EQ(profile.nodeCheckURLs[0].rfind("http://", 0), 0u);
  EXPECT_TRUE(profile.nodeCheckURLs[0].ends_with("/generate_204"));
  EXPECT_EQ(profile.nodeCheckURLs[1].rfind("https://", 0), 0u);
  EXPECT_TRUE(profile.nodeCheckURLs[1].ends_with("/library/test/success.html"));
  EXPECT_EQ(profile.nodeCheckURLs[2].rfind("https://", 0), 0u);
  EXPECT_TRUE(profile.nodeCheckURLs[2].ends_with("/generate_204"));
  ASSERT_EQ(profile.localProxyCheckURLs.size(), 3u);
  EXPECT_TRUE(profile.localProxyCheckURLs[0].ends_with("/ip"));
  for (const auto& url : profile.localProxyCheckURLs) EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  // By default, the latency probe is the first node check URL.
  EXPECT_EQ(profile.latencyURL, profile.nodeCheckURLs[0]);
  // An empty JSON object leaves the defaults unchanged.
  EXPECT_EQ(PlatformProfile::fromJson(Json::object(), "/").nodeCheckURLs, profile.nodeCheckURLs);
}

TEST(PlatformProfileProbes, AProfileReplacesTheURLs) {
  const PlatformProfile profile = PlatformProfile::fromJson(
      Json{{"nodeCheckURLs", {"http://probe.example:1/generate_204"}},
           {"localProxyCheckURLs", {"https://ip.probe.example:2/ip", "https://a.probe.example:2/generate_204"}},
           {"latencyURL", "http://probe.example:1/generate_204"}},
      "/");
  // A given list replaces the default one entirely rather than adding to it.
  EXPECT_EQ(profile.nodeCheckURLs, std::vector<std::string>{"http://probe.example:1/generate_204"});
  EXPECT_EQ(profile.localProxyCheckURLs.size(), 2u);
  EXPECT_EQ(profile.latencyURL, "http://probe.example:1/generate_204");
}

TEST(PlatformProfileProbes, ValuesThatAreNotProbeURLsAreRefusedByName) {
  // Each override fails for one reason: an empty list, a string where a list belongs, a non-string
  // item, an ftp scheme, or an empty URL.
  const Json bad[] = {
      {{"nodeCheckURLs", Json::array()}},
      {{"nodeCheckURLs", "http://probe.example/generate_204"}},
      {{"localProxyCheckURLs", {"https://ip.probe.example/ip", 42}}},
      {{"localProxyCheckURLs", {"ftp://probe.example/ip"}}},
      {{"latencyURL", ""}},
  };
  for (const Json& overrides : bad) {
    try {
      PlatformProfile::fromJson(overrides, "/");
      // Reached only if fromJson returned instead of throwing, which counts as a failure.
      ADD_FAILURE() << "accepted " << overrides;
    } catch (const Error& error) {
      // Each override has exactly one key, so begin().key() is the field name that the error
      // description must mention.
      EXPECT_NE(error.description().find(overrides.begin().key()), std::string::npos) << error.description();
    }
  }
}

}  // namespace
}  // namespace omra
