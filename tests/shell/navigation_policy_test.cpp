/*
 * Checks the navigation rules as a table of URL, frame target and expected decision. Only the
 * shell page on host app may load, and only in the main frame or a frame still unknown. Web and
 * mail links from the main frame open outside, and everything else is cancelled. It also checks
 * new-window requests and how frame facts split an origin.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include "shell/frame_facts.h"

namespace omra {
namespace {

using enum NavigationDecision;

// One row of the table: a navigation's URL (possibly absent), the frame it targets, and the
// decision expected for it.
struct NavigationCase {
  std::optional<std::string> url;
  FrameTarget target;
  NavigationDecision expected;
};

TEST(NavigationPolicy, AllowsOnlyTheShellPageAndOpensWebAndMailLinksOutside) {
  const NavigationCase cases[] = {
      {std::nullopt, FrameTarget::mainFrame, cancel},
      {"vezevure://app/native-shell.html", FrameTarget::mainFrame, allow},
      {"VEZEVURE://APP/native-shell.html", FrameTarget::mainFrame, allow},
      {"vezevure://app/native-shell.html", FrameTarget::unknown, allow},  // checked again at the response
      {"vezevure://app/native-shell.html", FrameTarget::subFrame, cancel},
      {"vezevure://app/Native-Shell.html", FrameTarget::mainFrame, cancel},
      {"vezevure://app/other.html", FrameTarget::mainFrame, cancel},
      {"vezevure://evil/native-shell.html", FrameTarget::mainFrame, cancel},
      {"https://example.com/", FrameTarget::mainFrame, openExternally},
      {"HTTP://example.com/", FrameTarget::mainFrame, openExternally},
      {"mailto:help@example.com", FrameTarget::mainFrame, openExternally},
      {"https://example.com/", FrameTarget::subFrame, cancel},
      {"https://example.com/", FrameTarget::unknown, cancel},
      {"file:///etc/passwd", FrameTarget::mainFrame, cancel},
      {"about:srcdoc", FrameTarget::unknown, cancel},
      {"javascript:alert(1)", FrameTarget::mainFrame, cancel},
  };
  for (const auto& c : cases) {
    // Labels a failing row with its URL, or with (no URL) for the absent one, since the loop
    // reports no row index.
    SCOPED_TRACE(c.url.value_or("(no URL)"));
    EXPECT_EQ(decideNavigationPolicy(c.url, c.target), c.expected);
  }
}

// Even the shell page is cancelled here, so no second shell window is created.
TEST(NavigationPolicy, NewWindowsAreNeverCreated) {
  EXPECT_EQ(decideNewWindowPolicy(std::string("https://example.com/")), openExternally);
  EXPECT_EQ(decideNewWindowPolicy(std::string("mailto:a@b.c")), openExternally);
  EXPECT_EQ(decideNewWindowPolicy(std::string("vezevure://app/native-shell.html")), cancel);
  EXPECT_EQ(decideNewWindowPolicy(std::nullopt), cancel);
}

TEST(FrameFacts, SplitsTheSerializedOrigin) {
  const FrameInfo shell = frameInfoFromFacts(true, "vezevure://app/native-shell.html", "vezevure://app");
  EXPECT_TRUE(shell.mainFrame);
  EXPECT_EQ(shell.requestURL, "vezevure://app/native-shell.html");
  EXPECT_EQ(shell.originProtocol, "vezevure");
  EXPECT_EQ(shell.originHost, "app");

  const FrameInfo web = frameInfoFromFacts(false, "https://example.com:8443/x", "https://example.com:8443");
  EXPECT_FALSE(web.mainFrame);
  EXPECT_EQ(web.originProtocol, "https");
  EXPECT_EQ(web.originHost, "example.com");

  const FrameInfo opaque = frameInfoFromFacts(true, std::nullopt, "null");
  EXPECT_FALSE(opaque.requestURL.has_value());
  EXPECT_EQ(opaque.originProtocol, "");
  EXPECT_EQ(opaque.originHost, "");
  EXPECT_FALSE(frameInfoFromFacts(true, std::string(), "").requestURL.has_value());
}

}  // namespace
}  // namespace omra
