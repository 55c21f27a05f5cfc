// The one answer to "is this the subscription download", over the addresses
// the panel and the core produce and the spellings each caller met: the
// relay (merged segments, encoded names), the redaction and the links the
// page opens (the same function), a custom subscription path of the panel.
#include "logging/subscription_classifier.h"

#include <gtest/gtest.h>

#include "base/url.h"
#include "logging/redaction.h"

namespace omra {
namespace {

TEST(IsSubscriptionDownloadURL, EveryAddressOfTheDownload) {
  struct Case {
    const char* url;
    bool download;
  };
  const Case cases[] = {
      // The panel's addresses.
      {"https://api.omra.example/api/v1/client/subscribe?token=abc", true},
      {"https://api.omra.example/api/v1/client/subscribe?token=abc&flag=clash.meta", true},
      {"https://omra.example/s/abc", true},
      {"https://omra.example/S/abc", true},
      {"https://api.omra.example/api/v1/client/subscribe", true},
      {"https://api.omra.example/api/v1/client/subscribe/", true},
      {"https://api.omra.example/api/v1/client/getConfig", true},
      {"https://api.omra.example/api/v1/client/app/getConfig", true},
      {"https://api.omra.example/api/v1/client/%73ubscribe", true},
      // Web servers merge empty segments and remove dot segments.
      {"https://omra.example//s/abc", true},
      {"https://omra.example/%2Fs/abc", true},
      {"https://omra.example/x/../s/abc", true},
      {"https://api.omra.example/api/v1/client//subscribe", true},
      {"https://api.omra.example/api//v1/client/subscribe//", true},
      // The token item under every name a server reads as "token".
      {"https://h/x?ToKeN=a", true},
      {"https://h/x?%74oken=a", true},
      {"https://h/x?token%00=a", true},
      {"https://h/x?%20token=a", true},
      {"https://h/x?+token=a", true},
      {"https://h/x?token%09=a", true},
      {"https://h/x?token%5B%5D=a", true},
      {"https://h/x?a=1&token", true},
      // Not the download.
      {"https://api.omra.example/api/v1/user/getSubscribe", false},
      {"https://api.omra.example/api/v1/user/info?tokens=a", false},
      {"https://api.omra.example/api/v1/user/info?x=token", false},
      {"https://omra.example/sub/abc", false},
      {"https://omra.example/s", false},
      {"https://omra.example/news/s", false},
      {"https://omra.example/?#f", false},
  };
  for (const auto& c : cases) {
    auto url = parseAbsoluteURL(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(isSubscriptionDownloadURL(*url), c.download) << c.url;
    // The redaction's wider question includes every download.
    if (c.download) {
      EXPECT_TRUE(isSubscriptionLikeURL(*url)) << c.url;
    }
  }
}

// The panel builds the address from its own subscription path setting: when
// the caller has the address the panel handed out, its path counts on its host.
TEST(IsSubscriptionDownloadURL, TheAddressThePanelHandedOut) {
  const auto panel = *parseAbsoluteURL("https://sub.omra.example/my/feed/abc123?flag=clash.meta");
  struct Case {
    const char* url;
    bool download;
  };
  const Case cases[] = {
      {"https://sub.omra.example/my/feed/abc123", true},
      {"https://SUB.omra.example//my//feed/abc123/", true},
      {"https://sub.omra.example/my/x/../feed/ABC123", true},
      {"https://sub.omra.example/my/feed", false},
      {"https://other.omra.example/my/feed/abc123", false},
  };
  for (const auto& c : cases) {
    auto url = parseAbsoluteURL(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(isSubscriptionDownloadURL(*url, panel), c.download) << c.url;
    EXPECT_FALSE(isSubscriptionDownloadURL(*url)) << c.url;
  }
  // A panel address that is the site's root says nothing.
  EXPECT_FALSE(isSubscriptionDownloadURL(*parseAbsoluteURL("https://sub.omra.example/"),
                                         *parseAbsoluteURL("https://sub.omra.example/")));
}

}  // namespace
}  // namespace omra
