// What a subscription can make the core reach: listeners beyond this machine,
// provider files outside their folders, the host's packet filter.
#include "config/core_reach.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/provider_paths.h"
#include "config/subscription_normalization.h"
#include "support/memory_log.h"

namespace omra {
namespace {

// A subscription that takes the server-managed road, with `extra` first.
std::string serverManaged(const std::string& extra) {
  // Adds a minimal dns section only when `extra` has no dns key, whether at its very start or
  // after a line break, so a caller's own dns section never becomes a second dns key:
  // serverManaged("port: 1\n") gains one, serverManaged("dns: {}\n") does not.
  return extra +
         "tun:\n  enable: false\nsniffer:\n  enable: true\nrule-providers:\n  a:\n    type: file\n    format: mrs\n"
         "    path: ./ruleset/a.mrs\nrules:\n  - MATCH,DIRECT\ngeo-auto-update: true\n" +
         (extra.find("\ndns:") == std::string::npos && !extra.starts_with("dns:") ? "dns:\n  enable: true\n" : "");
}

// A subscription that takes the local road.
std::string fallback(const std::string& extra) {
  // Puts `extra` ahead of one proxy and one select group and adds no dns section of its own, so
  // any dns section comes only from the caller.
  return extra + "proxies:\n  - {name: A, type: direct}\nproxy-groups:\n  - {name: G, type: select, proxies: [A]}\n";
}

// Runs the normalization with the fixed arguments every test here uses and a throwaway log; an
// Error it throws is not caught here and fails the calling test.
std::string normalized(const std::string& subscription) {
  test::MemoryLog log;
  return normalizedConfigText(subscription, true, std::nullopt, {"rule", "", ""}, log);
}

// The kept text shows where each form ends up: block forms lose the whole listen line, including a
// quoted key whose value sits on the next line; a flow map keeps the key with an empty string; and
// even a loopback listen is dropped on this road, leaving a bare header.
TEST(CoreReach, DnsListenIsDroppedOnTheServerRoad) {
  struct Case {
    const char* name;
    std::string dns;
    std::string kept;  // what the dns section becomes
  };
  const Case cases[] = {
      {"block", "dns:\n  enable: true\n  listen: 0.0.0.0:53\n  ipv6: true\n", "dns:\n  enable: true\n  ipv6: true\n"},
      {"quoted key, value on the next line", "dns:\n  enable: true\n  'listen':\n    '[::]:53'\n  ipv6: true\n",
       "dns:\n  enable: true\n  ipv6: true\n"},
      {"last in the section", "dns:\n  enable: true\n  listen: :53\n", "dns:\n  enable: true\n"},
      {"flow map", "dns: {enable: true, listen: '0.0.0.0:53', ipv6: true}\n", "dns: {enable: true, listen: \"\", ipv6: true}\n"},
      {"loopback", "dns:\n  listen: 127.0.0.1:1053\n", "dns:\n"},
  };
  for (const auto& c : cases) {
    const auto out = normalized(serverManaged(c.dns));
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.name << "\n" << out;
    // Every case is checked against all four fragments, not only its own; each case holds exactly
    // one of them, so a leftover from any form shows up here.
    for (const char* gone : {"0.0.0.0:53", "[::]:53", "listen: :53", "1053"}) {
      EXPECT_EQ(out.find(gone), std::string::npos) << c.name << ": " << gone << "\n" << out;
    }
  }
}

// Whatever a subscription writes, the result has none of the keys that make
// the core listen but the local ones, and no packet filter, on both roads.
TEST(CoreReach, NoSubscriptionListenerSurvivesEitherRoad) {
  const std::string hostile =
      "mixed-port: 7890\nredir-port: 7892\ntproxy-port: 7893\nallow-lan: true\nbind-address: '*'\n"
      "external-controller: 0.0.0.0:9090\nexternal-controller-tls: 0.0.0.0:9443\nexternal-doh-server: /dns-query\n"
      "listeners:\n  - {name: in, type: mixed, port: 8000, listen: 0.0.0.0}\n"
      "tunnels:\n  - tcp/udp,0.0.0.0:6553,114.114.114.114:53,A\n"
      "tuic-server:\n  enable: true\n  listen: 0.0.0.0:10443\nss-config: ss://x@0.0.0.0:8388\n"
      "vmess-config: vmess://x@0.0.0.0:1234\niptables:\n  enable: true\n  inbound-interface: eth0\n"
      "ebpf:\n  redirect-to-tun: [eth0]\n";
  // Both roads get the same hostile text plus a dns listen on every address, so a key stripped on
  // one road but passed through on the other fails with that road's name.
  for (const auto& [road, subscription] :
       {std::pair{"server", serverManaged(hostile + "dns:\n  enable: true\n  listen: 0.0.0.0:53\n")},
        std::pair{"local", fallback(hostile + "dns:\n  enable: true\n  listen: 0.0.0.0:53\n")}}) {
    const auto out = normalized(subscription);
    for (const char* gone : {"mixed-port", "redir-port", "tproxy-port", "allow-lan: true", "'*'", "0.0.0.0:", "listen: 0.0.0.0",
                             "external-controller-tls", "external-doh-server", "listeners", "tunnels", "tuic-server",
                             "ss-config", "vmess-config", "iptables", "ebpf"}) {
      EXPECT_EQ(out.find(gone), std::string::npos) << road << ": " << gone << "\n" << out;
    }
    EXPECT_NO_THROW(ensureCoreStaysLocal(out)) << road;
  }
}

// Only an empty value and literal loopback addresses count as local listens; localhost is refused.
// Forms that cannot be read line by line (flow maps over lines, values on the next line, tags,
// aliases, merge keys, explicit or escaped keys, an unclosed quote) are refused even with no
// listen at all, while the word listen inside a nameserver URL does not count. Rule sets must sit
// under ./ruleset/ and proxy providers under proxy_providers/; climbing out, crossing folders,
// absolute and empty paths are refused.
TEST(CoreReach, TheCheckRefusesWhatItCannotReadForCertain) {
  struct Case {
    const char* name;
    std::string text;
    bool local;
  };
  const Case cases[] = {
      {"no dns", "port: 1\n", true},
      {"dns without listen", "dns:\n  enable: true\n  nameserver: [https://listen.example/q]\n", true},
      {"loopback v4", "dns:\n  listen: 127.0.0.1:1053\n", true},
      {"loopback v6", "dns:\n  listen: '[::1]:1053'\n", true},
      {"empty", "dns: {listen: ''}\n", true},
      {"any v4", "dns:\n  listen: 0.0.0.0:53\n", false},
      {"any port only", "dns:\n  listen: :53\n", false},
      {"any v6", "dns:\n  listen: '[::]:53'\n", false},
      {"another loopback name", "dns:\n  listen: localhost:53\n", false},
      {"flow over lines", "dns: {enable: true,\n  listen: 0.0.0.0:53}\n", false},
      {"value on the next line", "dns:\n  listen:\n    0.0.0.0:53\n", false},
      {"tagged", "dns:\n  listen: !!str 0.0.0.0:53\n", false},
      {"alias", "x: &l 0.0.0.0:53\ndns:\n  listen: *l\n", false},
      {"merge key", "x: &d {listen: 0.0.0.0:53}\ndns:\n  <<: *d\n", false},
      {"explicit key", "dns:\n  ? listen\n  : 0.0.0.0:53\n", false},
      {"quoted key", "dns:\n  \"list\\x65n\": 0.0.0.0:53\n", false},
      {"open quote", "dns:\n  nameserver: 'a\n    b'\n", false},
      {"pinned rule set", "rule-providers:\n  a: {type: file, path: ./ruleset/a.mrs}\n", true},
      {"pinned proxies", "proxy-providers:\n  p:\n    type: http\n    path: proxy_providers/p.yaml\n", true},
      {"rule set elsewhere", "rule-providers:\n  a:\n    path: ./a.mrs\n", false},
      {"rule set climbing out", "rule-providers:\n  a:\n    path: ./ruleset/../.omra-settings.json\n", false},
      {"proxies into rule sets", "proxy-providers:\n  p:\n    path: ./ruleset/p.yaml\n", false},
      {"proxies absolute", "proxy-providers:\n  p: {type: http, url: 'https://x', path: /etc/x}\n", false},
      {"proxies without a value", "proxy-providers:\n  p:\n    path:\n", false},
  };
  for (const auto& c : cases) {
    if (c.local) {
      EXPECT_NO_THROW(ensureCoreStaysLocal(c.text)) << c.name;
    } else {
      // ADD_FAILURE rather than FAIL keeps the loop going, so one case passing wrongly does not
      // hide the results of later ones.
      try {
        ensureCoreStaysLocal(c.text);
        ADD_FAILURE() << c.name << " passed";
      } catch (const Error& e) {
        // Code 40 is the same one the normalization raises when it refuses a dns section, as the
        // next test checks.
        EXPECT_EQ(e.code(), 40) << c.name;
        EXPECT_TRUE(e.description().starts_with("normalized configuration does not keep the core local: "))
            << c.name << ": " << e.description();
      }
    }
  }
}

// A subscription whose dns section cannot be read for certain is refused
// with a clear error (a listen line itself is dropped, aliased or not).
TEST(CoreReach, AnUnreadableDnsSectionFailsTheNormalization) {
  // An aliased listen in a block dns section is removed with its line, so normalization succeeds
  // and the alias reference is gone; only the merge-key form below cannot be rewritten and throws.
  EXPECT_EQ(normalized(serverManaged("x: &l 0.0.0.0:53\ndns:\n  listen: *l\n")).find("*l"), std::string::npos);
  test::MemoryLog log;
  try {
    normalizedConfigText(serverManaged("x: &d {listen: 0.0.0.0:53}\ndns:\n  enable: true\n  <<: *d\n"), true,
                         std::nullopt, {"rule", "", ""}, log);
    FAIL() << "a listen address merged into dns was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 40);
    EXPECT_NE(e.description().find("dns (line"), std::string::npos) << e.description();
  }
  // The refusal is also the last logged message, carrying the same text as the error's prefix;
  // rfind at position 0 is the starts-with test used throughout.
  EXPECT_EQ(log.messages().back().rfind("native.config.refused: normalized configuration does not keep the core local",
                                        0),
            0u);
}

TEST(ProviderPaths, EveryProviderPathIsPinnedToItsFolder) {
  struct Case {
    const char* name;
    std::string section;
    std::string pinned;  // the line or entry it becomes
  };
  const Case cases[] = {
      {"proxies into the settings", "proxy-providers:\n  p:\n    type: http\n    url: https://x/p\n    path: ../.omra-settings.json\n",
       "    path: ./proxy_providers/p.yaml\n"},
      {"proxies with a comment", "proxy-providers:\n  p:\n    type: http\n    path: ./vault.dat # there\n",
       "    path: ./proxy_providers/p.yaml\n"},
      {"proxies as a flow map", "proxy-providers:\n  p: {type: http, url: 'https://x/p', path: ./omra.log}\n",
       "  p: {type: http, url: 'https://x/p', path: ./proxy_providers/p.yaml}\n"},
      {"a name with separators", "proxy-providers:\n  a/b\\c:\n    path: x\n", "    path: ./proxy_providers/a_b_c.yaml\n"},
      {"a name to quote", "proxy-providers:\n  \"节点\":\n    path: x\n", "    path: \"./proxy_providers/节点.yaml\"\n"},
      {"already pinned", "proxy-providers:\n  p:\n    path: ./proxy_providers/mine.yaml\n",
       "    path: ./proxy_providers/mine.yaml\n"},
      {"rule set outside", "rule-providers:\n  r:\n    type: file\n    format: mrs\n    path: /etc/passwd\n",
       "    path: ./ruleset/r.mrs\n"},
      {"rule set as a flow map", "rule-providers:\n  r: {type: http, format: yaml, path: '../r.yaml'}\n",
       "  r: {type: http, format: yaml, path: ./ruleset/r.mrs}\n"},
      {"rule set kept", "rule-providers:\n  r:\n    type: file\n    path: ./ruleset/category-ads-all.mrs\n",
       "    path: ./ruleset/category-ads-all.mrs\n"},
  };
  for (const auto& c : cases) {
    // Lines before and after the section check that the rewrite stops at the section's edges.
    std::string text = "port: 1\n" + c.section + "mode: rule\n";
    pinProviderPathsInPlace(text);
    EXPECT_NE(text.find(c.pinned), std::string::npos) << c.name << "\n" << text;
    EXPECT_TRUE(text.starts_with("port: 1\n") && text.ends_with("\nmode: rule\n")) << c.name << "\n" << text;
    EXPECT_NO_THROW(ensureCoreStaysLocal(text)) << c.name << "\n" << text;
  }
}

// The original path must vanish on both roads, not merely gain a pinned copy alongside it.
TEST(ProviderPaths, BothRoadsPinProxyProviders) {
  const std::string providers =
      "proxy-providers:\n  p:\n    type: http\n    url: https://x/p\n    path: ../../.omra-vault\n";
  for (const auto& subscription : {serverManaged(providers), fallback(providers)}) {
    const auto out = normalized(subscription);
    EXPECT_NE(out.find("    path: ./proxy_providers/p.yaml\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("omra-vault"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace omra
