/*
 * Tests that a core refusal of the form "proxy N: unsupport proxy type: T" is traced back to the
 * N-th entry under proxies in the config text, giving that entry's name and the type from the
 * message. They also check the message shown to the user, which quotes both as JSON strings.
 */
#include "config/unsupported_proxy_type.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

TEST(UnsupportedProxyType, TheRefusedIndexIsReadBackToTheNodesName) {
  // Index 0 is the flow entry, 1 is the block entry, and 2 is the entry without a name. The
  // comment line between entries is not counted as an entry.
  const std::string text =
      "port: 34210\n"
      "proxies:\n"
      "  - {name: \"香港 01\", type: http, server: 127.0.0.1, port: 1}\n"
      "  # a note between the entries\n"
      "  - name: '日本 \"02\"'\n"
      "    type: naive\n"
      "    server: 192.0.2.1\n"
      "  - {type: future, server: 192.0.2.2}\n"
      "proxy-groups:\n"
      "  - {name: G, type: select, proxies: [香港 01]}\n";
  struct Case {
    const char* what;
    std::string output;
    std::optional<UnsupportedProxy> expected;
  };
  // The type is read up to the closing quote of msg or the end of the line, with escaped quotes
  // decoded and CR dropped. The block entry's single-quoted name is unquoted, keeping its inner
  // double quotes. The refusal may come after other log lines. A group index, index 3 with only
  // three entries, a missing index and an index too large for an integer each give nothing.
  const std::vector<Case> cases = {
      {"the core's log line",
       "time=\"2026-01-01T00:00:00Z\" level=error msg=\"proxy 1: unsupport proxy type: naive\"\n"
       "configuration file /x/config.yaml test failed\n",
       UnsupportedProxy{"日本 \"02\"", "naive"}},
      {"a bare line", "proxy 0: unsupport proxy type: x y\r\n", UnsupportedProxy{"香港 01", "x y"}},
      {"an escaped quote in the type", "level=error msg=\"proxy 1: unsupport proxy type: a\\\"b\"",
       UnsupportedProxy{"日本 \"02\"", "a\"b"}},
      {"an entry without a name", "msg=\"proxy 2: unsupport proxy type: future\"", UnsupportedProxy{"", "future"}},
      {"after an unrelated error", "msg=\"x\"\nmsg=\"proxy 2: unsupport proxy type: future\"",
       UnsupportedProxy{"", "future"}},
      // Other refusals, and indexes that name no entry, are not this one.
      {"another refusal", "msg=\"proxy 1: key 'port' missing\"", std::nullopt},
      {"a group's type", "msg=\"proxy group[0]: unsupport proxy type: naive\"", std::nullopt},
      {"past the last entry", "msg=\"proxy 3: unsupport proxy type: naive\"", std::nullopt},
      {"no index", "msg=\"proxy : unsupport proxy type: naive\"", std::nullopt},
      {"a huge index", "msg=\"proxy 99999999999999999999: unsupport proxy type: naive\"", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = unsupportedProxyInRefusal(text, c.output);
    // The ASSERT stops this case when presence differs, so the dereferences below only run when
    // both sides hold a value.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->name, c.expected->name);
    EXPECT_EQ(found->type, c.expected->type);
  }
}

TEST(UnsupportedProxyType, TheMessageCarriesNameAndTypeAsJsonStrings) {
  // The quote and the backslash in the name are escaped. A byte that is not valid UTF-8 becomes
  // U+FFFD, and a newline in the type becomes \n.
  EXPECT_EQ(unsupportedProxyMessage({"日本 \"02\" \\", "naive"}),
            "subscription node of a type the installed core cannot run: \"日本 \\\"02\\\" \\\\\" has type \"naive\"");
  // Text that is not UTF-8 cannot break the message.
  EXPECT_EQ(unsupportedProxyMessage({"a\xff", "t\n"}),
            "subscription node of a type the installed core cannot run: \"a\xef\xbf\xbd\" has type \"t\\n\"");
}

}  // namespace
}  // namespace omra
