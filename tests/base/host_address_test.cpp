// The one answer to "does this host name the machine itself", for every
// spelling the resolver, libcurl and the callers (relay, redaction,
// controller client, system proxy) meet; and the URL checks beside it.
#include "base/host_address.h"

#include <gtest/gtest.h>

#include "base/url.h"

namespace omra {
namespace {

TEST(IsLoopbackHost, EverySpellingOfTheMachineItself) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      // Names.
      {"localhost", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"app.localhost", true},
      {"[localhost]", true},
      {"ｌｏｃａｌｈｏｓｔ", true},  // full-width, folded by IDNA
      {"localhost.example", false},
      {"mylocalhost", false},
      {"printer.local", false},
      {"", false},
      // IPv4, as written and as the resolver reads it.
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1", true},
      {"127.0.1", true},
      {"2130706433", true},
      {"0x7f000001", true},
      {"0x7f.1", true},
      {"0177.0.0.1", true},
      {"127.000.000.001", true},
      {"１２７.０.０.１", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"127.0.0.256", false},
      {"127.0.0.1.example", false},
      // IPv6.
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::1%lo", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:7f00:2]", true},
      {"::127.0.0.1", true},
      {"::", false},
      {"::2", false},
      {"fe80::1", false},
      {"64:ff9b::7f00:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(URLChecks, PortsArePlainNumbersAndEmptySegmentsMerge) {
  struct Case {
    const char* url;
    bool plain;
  };
  const Case cases[] = {
      {"https://h/x", true},       {"https://h:443/x", true},  {"https://h:1", true},
      {"https://h:65535/", true},  {"https://h:00443/", true}, {"https://[::1]:8080/", true},
      {"mailto:a@b.c", true},      {"https://h:0/x", false},   {"https://h:65536/x", false},
      {"https://h:-1/x", false},   {"https://h:+443/x", false}, {"https://h:443:443/x", false},
      {"https://h:/x", false},     {"https://h:1e3/x", false},
  };
  for (const auto& c : cases) {
    auto url = parseAbsoluteURL(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(hasPlainPort(*url), c.plain) << c.url;
  }
  EXPECT_EQ(mergedEmptySegments("//s///x/"), "/s/x/");
  EXPECT_EQ(mergedEmptySegments("/a/b"), "/a/b");
  EXPECT_EQ(removeDotSegments("/a/b/../c/./d"), "/a/c/d");
}

}  // namespace
}  // namespace omra
