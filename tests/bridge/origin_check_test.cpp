/*
 * Table-driven check of isTrustedBridgeMessage over FrameInfo values that give the main-frame
 * flag, the request URL, and the origin's protocol and host. Only the shell page, loaded in the
 * main frame with a matching origin, is trusted.
 */
#include "bridge/origin_check.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

// The scheme and host compare without regard to case and the query is ignored. The path must match
// literally, with the same case and no dot segments. A parseable request URL, the main frame and a
// matching origin protocol and host are all required.
TEST(IsTrustedBridgeMessage, OnlyTheShellPageInTheMainFrame) {
  const FrameInfo shell{true, "vezevure://app/native-shell.html", "vezevure", "app"};
  EXPECT_TRUE(isTrustedBridgeMessage(shell));

  const struct {
    const char* why;
    FrameInfo frame;
    bool trusted;
  } cases[] = {
      {"upper-case scheme and host", {true, "VEZEVURE://APP/native-shell.html", "VezeVure", "APP"}, true},
      {"query is not part of the path", {true, "vezevure://app/native-shell.html?x=1", "vezevure", "app"}, true},
      {"sub-frame", {false, "vezevure://app/native-shell.html", "vezevure", "app"}, false},
      {"no request URL", {true, std::nullopt, "vezevure", "app"}, false},
      {"other scheme", {true, "https://app/native-shell.html", "vezevure", "app"}, false},
      {"other host", {true, "vezevure://evil/native-shell.html", "vezevure", "app"}, false},
      {"no host", {true, "vezevure:/native-shell.html", "vezevure", "app"}, false},
      {"other path", {true, "vezevure://app/other.html", "vezevure", "app"}, false},
      {"path case differs", {true, "vezevure://app/Native-Shell.html", "vezevure", "app"}, false},
      {"dot segment", {true, "vezevure://app/./native-shell.html", "vezevure", "app"}, false},
      {"origin protocol", {true, "vezevure://app/native-shell.html", "https", "app"}, false},
      {"origin host", {true, "vezevure://app/native-shell.html", "vezevure", "evil"}, false},
      {"empty origin", {true, "vezevure://app/native-shell.html", "", ""}, false},
      {"not a URL", {true, "::::", "vezevure", "app"}, false},
  };
  // The reason is streamed so that a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(isTrustedBridgeMessage(c.frame), c.trusted) << c.why;
}

}  // namespace
}  // namespace omra
