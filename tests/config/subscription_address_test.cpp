/*
 * Checks how subscription addresses are vetted and rewritten. A table of inputs is run through
 * validatedServerSubscriptionURL. A fixture then wires a SubscriptionSource to a NetworkTrust and
 * a ProtectedStorage inside a temporary home. With it the tests check which addresses may be
 * fetched, how the address on record is cached and read back, and that this address never appears
 * in a plain file. Each test first applies the endpoint overrides of a default-constructed
 * PlatformProfile.
 */
#include "config/subscription_address.h"

#include <gtest/gtest.h>

#include "state/builtin_endpoints.h"
#include "state/network_trust.h"
#include "storage/protected_storage.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

// Turns the optional URL into its buffer text so EXPECT_EQ can compare it with an optional string
// and print both sides on failure; an empty optional stays empty.
std::optional<std::string> text(const std::optional<boost::urls::url>& url) {
  if (!url) return std::nullopt;
  return std::string(url->buffer());
}

TEST(SubscriptionAddress, ServerAddressesAreVettedAndCanonical) {
  applyEndpointOverrides(PlatformProfile{});
  struct Case {
    const char* in;
    std::optional<std::string> expected;
  };
  // Reading the table: getConfig paths become subscribe, a flag in any case (Flag=v2) gives way to
  // the one expected flag value, the fragment is dropped and other query pairs such as x=1 keep
  // their order; user info (even empty), an IP literal, localhost, port 0, a non-HTTP scheme, a
  // relative reference or a path that names no token is refused.
  const Case cases[] = {
      {"https://panel.example.com/s/abc", "https://panel.example.com/s/abc?flag=clash.meta"},
      {"https://panel.example.com/api/v1/client/app/getConfig?token=t&Flag=v2#x",
       "https://panel.example.com/api/v1/client/subscribe?token=t&flag=clash.meta"},
      // plain http and the legacy base are fetched from the HTTPS fallback base
      {"http://panel.example.com:8080/api/v1/client/subscribe?token=t",
       "https://api.omra.example/api/v1/client/subscribe?token=t&flag=clash.meta"},
      {"https://legacy.omra.example:8443/s/abc", "https://api.omra.example/s/abc?flag=clash.meta"},
      // the panel's own subscription path setting: any path naming the token
      {"https://panel.example.com/api/v1/sub/abc", "https://panel.example.com/api/v1/sub/abc?flag=clash.meta"},
      {"https://panel.example.com/mysub/abc?x=1#f", "https://panel.example.com/mysub/abc?x=1&flag=clash.meta"},
      {"http://panel.example.com/mysub/abc", "https://api.omra.example/mysub/abc?flag=clash.meta"},
      {"https://panel.example.com/?token=t", "https://panel.example.com/?token=t&flag=clash.meta"},
      // no path to name a token by
      {"https://panel.example.com", std::nullopt},
      {"https://panel.example.com//", std::nullopt},
      {"https://panel.example.com/./?x=1", std::nullopt},
      {"https://user:pw@panel.example.com/mysub/abc", std::nullopt},
      {"https://10.0.0.2/api/v1/sub/abc", std::nullopt},
      {"ftp://panel.example.com/s/abc", std::nullopt},
      {"https://user:pw@panel.example.com/s/abc", std::nullopt},
      {"https://@panel.example.com/s/abc", std::nullopt},
      {"https://panel.example.com:0/s/abc", std::nullopt},
      {"https://10.0.0.2/s/abc", std::nullopt},
      {"https://localhost/s/abc", std::nullopt},
      {"/s/abc", std::nullopt},
  };
  // The input is streamed after each expectation so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(text(validatedServerSubscriptionURL(c.in)), c.expected) << c.in;
}

class SubscriptionSourceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order of this list: locations_ needs home_,
  // storage_ needs locations_ and log_, source_ needs trust_, storage_ and log_; moving a field
  // above one it uses would hand it an unconstructed object.
  SubscriptionSourceTest()
      : locations_(Locations::derive(home_.path(), home_ / "resources")),
        storage_(locations_, log_, "tester"),
        trust_(nativeFallbackAPIBase()),
        source_(trust_, storage_, log_) {
    // Runs only after every member, trust_ included, has been constructed with
    // nativeFallbackAPIBase().
    applyEndpointOverrides(PlatformProfile{});
    // The vault test walks this folder with recursive_directory_iterator, which throws if the
    // directory does not exist.
    std::filesystem::create_directories(locations_.appSupportURL);
  }
  test::TempDir home_;
  Locations locations_;
  test::MemoryLog log_;
  ProtectedStorage storage_;
  NetworkTrust trust_;
  SubscriptionSource source_;
};

TEST_F(SubscriptionSourceTest, OnlyTheServiceHostOrTheAddressOnRecordMayBeFetched) {
  // With nothing on record, the custom scheme has no address to stand for and is refused.
  EXPECT_EQ(source_.normalizedSubscriptionURL("omsubscription://current"), std::nullopt);
  // The service host needs no record, and its getConfig path is rewritten to subscribe as in the
  // address table.
  EXPECT_EQ(source_.normalizedSubscriptionURL("https://api.omra.example/api/v1/client/getConfig?token=t"),
            "https://api.omra.example/api/v1/client/subscribe?token=t&flag=clash.meta");
  EXPECT_EQ(source_.normalizedSubscriptionURL("https://elsewhere.example.com/s/abc"), std::nullopt);

  // Recording the foreign address is what lets it through; afterwards the custom scheme resolves
  // to the record whatever its case or host part, while another path on the same host stays
  // refused.
  ASSERT_TRUE(source_.cacheSubscriptionURL(boost::urls::url("https://elsewhere.example.com/s/abc")));
  EXPECT_EQ(source_.normalizedSubscriptionURL("https://elsewhere.example.com/s/abc"),
            "https://elsewhere.example.com/s/abc?flag=clash.meta");
  EXPECT_EQ(source_.normalizedSubscriptionURL("OMSUBSCRIPTION://x"),
            "https://elsewhere.example.com/s/abc?flag=clash.meta");
  EXPECT_EQ(source_.normalizedSubscriptionURL("https://elsewhere.example.com/s/other"), std::nullopt);
}

TEST_F(SubscriptionSourceTest, CustomPathIsFetchedOnlyWhenOnRecord) {
  // The page may not have an arbitrary address on the service's host fetched.
  for (const char* page : {"https://api.omra.example/api/v1/sub/abc", "https://api.omra.example/mysub/abc",
                           "https://api.omra.example/api/v1/user/info",
                           "https://api.omra.example/api/v1/user/getSubscribe"}) {
    EXPECT_EQ(source_.normalizedSubscriptionURL(page), std::nullopt) << page;
  }
  // The same rule holds on the service host itself: custom paths are refused until recorded, and
  // readCachedSubscriptionURL then returns the normalized form with the flag added.
  ASSERT_TRUE(source_.cacheSubscriptionURL(boost::urls::url("https://api.omra.example/api/v1/sub/abc")));
  EXPECT_EQ(source_.normalizedSubscriptionURL("https://api.omra.example/api/v1/sub/abc"),
            "https://api.omra.example/api/v1/sub/abc?flag=clash.meta");
  EXPECT_EQ(source_.normalizedSubscriptionURL("omsubscription://current"),
            "https://api.omra.example/api/v1/sub/abc?flag=clash.meta");
  EXPECT_EQ(source_.normalizedSubscriptionURL("https://api.omra.example/api/v1/sub/other"), std::nullopt);
  EXPECT_EQ(source_.readCachedSubscriptionURL(), "https://api.omra.example/api/v1/sub/abc?flag=clash.meta");
}

TEST_F(SubscriptionSourceTest, AddressOnRecordIsKeptInTheVaultOnly) {
  // A bare root path names no token, so caching fails and nothing at all is stored.
  EXPECT_FALSE(source_.cacheSubscriptionURL(boost::urls::url("https://panel.example.com/")));
  EXPECT_EQ(source_.readCachedSubscriptionURL(), std::nullopt);
  ASSERT_TRUE(source_.cacheSubscriptionURL(boost::urls::url("https://panel.example.com/s/abc")));
  // The later source shares only storage_ with the first; its cached URL stays empty until
  // loadCachedSubscriptionURL reads the record back, so construction alone does not load it.
  NetworkTrust fresh(nativeFallbackAPIBase());
  SubscriptionSource later(fresh, storage_, log_);
  EXPECT_EQ(later.cachedSubscriptionURL(), std::nullopt);
  later.loadCachedSubscriptionURL();
  EXPECT_EQ(later.cachedSubscriptionURL(), "https://panel.example.com/s/abc?flag=clash.meta");
  // Every regular file under the app support folder is scanned for the host text; a hit would mean
  // the address was written outside the protected storage.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(locations_.appSupportURL)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(test::readText(entry.path()).find("panel.example.com"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace omra
