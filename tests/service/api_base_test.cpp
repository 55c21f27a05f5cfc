/*
 * Tests the helpers that turn the built-in endpoints and user input into API addresses. It covers
 * the hosts derived from the built-in base, the normalization of a user-given remote API base, the
 * recognition of the legacy host and port pair, and the rewriting of subscription URLs. Each test
 * starts from the built-in endpoints.
 */
#include "service/api_base.h"

#include <gtest/gtest.h>

#include "state/builtin_endpoints.h"

namespace omra {
namespace {

// The built-in endpoints: fallback https://api.omra.example, legacy
// https://legacy.omra.example:8443.
class ApiBaseTest : public ::testing::Test {
 protected:
  // Applies a default PlatformProfile before every test, so overrides applied by an earlier test
  // cannot change the expected hosts.
  ApiBaseTest() { applyEndpointOverrides(PlatformProfile{}); }
};

TEST_F(ApiBaseTest, ServiceHostsComeFromTheBuiltInBase) {
  EXPECT_EQ(serviceAPIHost(), "api.omra.example");
  EXPECT_EQ(serviceBareDomain(), "omra.example");
  EXPECT_EQ(serviceWebHost(), "www.omra.example");
}

TEST_F(ApiBaseTest, RemoteBaseCandidates) {
  struct Case {
    const char* raw;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://panel.example.com:8443/api/v1/?x=1#f", "https://panel.example.com:8443"},
      {"  https://panel.example.com/  \n", "https://panel.example.com"},
      // Plain http would carry the password in clear text.
      {"http://panel.example.com:8080", std::nullopt},
      {"https://panel.example.com:-1", std::nullopt},
      {"https://panel.example.com:443:443", std::nullopt},
      {"HTTPS://Panel.Example.com", "https://panel.example.com"},
      {"http://api.omra.example:8080/path", "https://api.omra.example"},
      {"https://legacy.omra.example:8443/api", "https://api.omra.example"},
      {"https://legacy.omra.example/api", "https://legacy.omra.example"},  // another port: not the legacy base
      {"ftp://panel.example.com", std::nullopt},
      {"panel.example.com", std::nullopt},
      {"https://user@panel.example.com", std::nullopt},
      {"https://:secret@panel.example.com", std::nullopt},
      {"https://127.0.0.1", std::nullopt},
      {"https://[::1]:443", std::nullopt},
      {"https://printer.local", std::nullopt},
      {"https://panel.example.com:0", std::nullopt},
      {"https://panel.example.com:70000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedRemoteAPIBase(c.raw), c.expected) << c.raw;
}

TEST_F(ApiBaseTest, LegacyBaseNeedsHostAndPort) {
  // The host is compared without regard to case, and the port must be present and equal to 8443. A
  // missing host or a missing port means the base is not legacy.
  EXPECT_TRUE(isLegacyDiscoveredAPI("Legacy.OMRA.example", 8443));
  EXPECT_FALSE(isLegacyDiscoveredAPI("legacy.omra.example", std::nullopt));
  EXPECT_FALSE(isLegacyDiscoveredAPI("api.omra.example", 8443));
  EXPECT_FALSE(isLegacyDiscoveredAPI(std::nullopt, 8443));
}

TEST_F(ApiBaseTest, SubscribeUrlRewrites) {
  const std::string trusted = "https://panel2.example.com:9443";
  struct Case {
    const char* in;
    const char* out;
  };
  // A legacy or built-in getConfig URL is given the subscribe path and keeps its other query
  // pairs. FLAG is dropped whatever its case, and a fixed flag is appended. The legacy base moves
  // to the trusted base, while the built-in one stays on its own host over https. Custom schemes,
  // non-URLs and unrelated hosts pass through unchanged.
  const Case cases[] = {
      {"omSubscription://current", "omSubscription://current"},
      {"not a url", "not a url"},
      {"https://legacy.omra.example:8443/api/v1/client/getConfig?token=t&FLAG=x&a=1",
       "https://panel2.example.com:9443/api/v1/client/subscribe?token=t&a=1&flag=clash.meta"},
      {"http://api.omra.example:8080/api/v1/client/app/getConfig?token=t",
       "https://api.omra.example/api/v1/client/subscribe?token=t&flag=clash.meta"},
      {"https://other.example.com/s/abc", "https://other.example.com/s/abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewriteSubscribeUrl(c.in, trusted), c.out) << c.in;
}

}  // namespace
}  // namespace omra
