/*
 * Tests for the subscription sanitizing helpers. The first tests cover the single-line pieces:
 * which names count as declared, how undeclared names are dropped from flow member lists, and how
 * a client fingerprint is added to flow proxy entries. The later tests compare the one-pass
 * functions with the separate steps run one after the other, so a change to any step has to keep
 * both sides equal. The last test covers block and compact member lists, informational entries,
 * section changes and CR LF input.
 */
#include "config/subscription_sanitizing.h"

#include <gtest/gtest.h>

#include "config/subscription_document.h"
#include "config/yaml_lines.h"
#include "subscription_generator.h"

namespace omra {
namespace {

TEST(SubscriptionSanitizing, DeclaredNames) {
  // Names are collected from entries under proxies and proxy-groups, in flow or block form, quoted
  // or plain, and with any trailing comment cut off. The name under rules is not collected.
  const auto names = declaredProxyAndGroupNames(
      "proxies:\n  - {name: 'A, 1', type: ss}\n  - name: \"B\"\n  - name: C # note\nproxy-groups:\n- name: G\n"
      "rules:\n  - name: R\n");
  // The five built-in policy names are always in the set, even though this text declares none of
  // them.
  for (const auto* n : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "A, 1", "B", "C", "G"}) {
    EXPECT_EQ(names.count(n), 1u) << n;
  }
  EXPECT_EQ(names.count("R"), 0u);
  // Nine is the five built-ins plus A, 1 / B / C / G. This means no second spelling, such as a
  // quoted form or a commented form, adds an entry.
  EXPECT_EQ(names.size(), 9u);
}

TEST(SubscriptionSanitizing, FiltersFlowLists) {
  // The valid set includes a name with a comma, one with an apostrophe and a non-ASCII one, so the
  // rewritten list has to quote them correctly.
  const ProxyNameSet valid = {"A", "B, 2", "DIRECT", "It's", "🇭🇰 香港"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  - {name: G, type: select, proxies: [A, X, 'B, 2', DIRECT]}",
       "  - {name: G, type: select, proxies: [\"A\", \"B, 2\", \"DIRECT\"]}"},
      {"    proxies: [X, Y] # gone", "    proxies: [] # gone"},
      {"    proxies:[A]", "    proxies:[A]"},  // a plain scalar in block context, not a key
      {"  - {name: G, proxies:[A, X]}", "  - {name: G, proxies:[\"A\"]}"},  // a key in flow context
      {"    proxies: [A", "    proxies: [A"},  // no closing bracket: unchanged
      {"    use: [A]", "    use: [A]"},
      {"    proxies: ['It''s', \"\\U0001F1ED\\U0001F1F0 \\u9999\\u6E2F\"]",
       "    proxies: [\"It's\", \"🇭🇰 香港\"]"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(filterFlowProxyList(line, valid), expected) << line;
}

TEST(SubscriptionSanitizing, AddsClientFingerprint) {
  // A vless entry gets the fingerprint only when it has tls true and reality-opts. An anytls entry
  // gets it whatever its tls setting. An existing fingerprint is kept. Keys and values match
  // without regard to case. With a trailing comma, the new pair goes after that comma. A line that
  // is not a flow map is left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"- {name: a, type: vless, tls: true, reality-opts: {public-key: k}}",
       "- {name: a, type: vless, tls: true, reality-opts: {public-key: k}, client-fingerprint: chrome }"},
      {"- {name: a, TYPE: VLESS, tls: TRUE, Reality-Opts: {public-key: k}, }",
       "- {name: a, TYPE: VLESS, tls: TRUE, Reality-Opts: {public-key: k},  client-fingerprint: chrome, }"},
      {"- {name: a, type: vless, tls: true}", "- {name: a, type: vless, tls: true}"},
      {"- {name: a, type: anytls, tls: false}", "- {name: a, type: anytls, tls: false, client-fingerprint: chrome }"},
      {"- {name: a, type: anytls, client-fingerprint: firefox}", "- {name: a, type: anytls, client-fingerprint: firefox}"},
      {"- name: a, type: anytls", "- name: a, type: anytls"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(normalizeFlowProxyLine(line), expected) << line;
  // Only entries under the top-level proxies section are changed. The same flow entry under x:
  // stays as it was.
  EXPECT_EQ(normalizeSubscriptionProxyCompatibility("proxies:\n  - {name: a, type: anytls}\nx:\n  - {type: anytls}"),
            "proxies:\n  - {name: a, type: anytls, client-fingerprint: chrome }\nx:\n  - {type: anytls}");
}

// The one-pass form gives what the proxy compatibility pass gives after the
// sanitizing, also for flow lines inside a block entry and for
// informational entries, whose trailing notes stay.
TEST(SubscriptionSanitizing, OnePassMatchesSanitizingThenCompatibility) {
  // The texts cover a mixed-case type, a flow line nested in a block entry's chain, an
  // informational entry followed by a comment line, and CR LF line ends.
  const std::vector<std::string> texts = {
      "proxies:\n  - {name: A, type: vless, tls: true, reality-opts: {public-key: k}}\n"
      "  - {name: B, type: AnyTLS, server: b}\n  - {name: C, type: trojan}\n",
      "proxies:\n  - name: A\n    type: ss\n    chain:\n      - {name: X, type: vless, tls: true, reality-opts: {}}\n",
      "proxies:\n  - {name: 剩余流量：1 GB, type: anytls}\n  # note\n  - {name: D, type: anytls}\n"
      "proxy-groups:\n  - {name: G, type: select, proxies: [剩余流量：1 GB, D]}\n",
      "proxies:\r\n- {name: E, type: anytls, client-fingerprint: ios}\r\n- {name: F, TYPE: VLESS, TLS: TRUE, Reality-Opts: {}}\r\n",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(sanitizeSubscriptionYamlWithProxyCompatibility(text),
              normalizeSubscriptionProxyCompatibility(sanitizeSubscriptionYaml(text)))
        << text;
  }
  // The flow line inside the block entry is one the sanitizing alone leaves.
  EXPECT_NE(sanitizeSubscriptionYaml(texts[1]), sanitizeSubscriptionYamlWithProxyCompatibility(texts[1]));
}

// The sanitizing with the removal in the same pass gives what the two steps
// give one after the other, in either order (the removal first only for a
// text without CR LF pairs, which the removal reads as two line ends), and
// a removed proxies section declares no names.
TEST(SubscriptionSanitizing, RemovalInTheSamePassMatchesTheTwoSteps) {
  // The removed keys include both block sections and single-line scalars, so both kinds of removal
  // are compared.
  const YamlKeySet removed = {"mode", "dns", "tun", "rules", "external-controller", "port", "geox-url"};
  // The hand-written texts add a document end marker, a quoted key, an explicit "?" key, a "---"
  // marker and CR LF line ends.
  std::vector<std::string> texts = {
      "port: 1\nproxies:\n  - {name: A, type: anytls}\nmode: rule\n...\ndns:\n  enable: true\n",
      "'mode': x\n# note\nproxy-groups:\n- name: G\n  proxies:\n  - A\n  - B\n? dns\n: 1\ntun:\n- x\n---\nrules: []",
      "proxies:\r\n- {name: E, type: anytls}\r\nrules:\r\n  - MATCH,E\r\n",
  };
  // Sixty seeded generated subscriptions make the comparison broader, and each run sees the same
  // texts.
  for (uint64_t seed = 1; seed <= 60; ++seed) texts.push_back(test::generateSubscription(seed).text);
  for (const auto& text : texts) {
    // Both sides of each comparison get the same prepared text, which is whatever
    // firstSubscriptionDocument returns.
    const auto prepared = firstSubscriptionDocument(text).text;
    EXPECT_EQ(sanitizedSubscriptionYaml(prepared, {.proxyCompatibility = true, .removedSections = &removed}),
              removeTopLevelYamlBlocks(sanitizeSubscriptionYamlWithProxyCompatibility(prepared), removed))
        << prepared;
    // For CR LF text the removal-first order would split every line end in two, so only the first
    // comparison runs.
    if (prepared.find("\r\n") != std::string::npos) continue;
    // The expected side takes no spare value. The equality therefore shows the output does not
    // depend on spare for these texts.
    EXPECT_EQ(sanitizedSubscriptionYaml(prepared, {.removedSections = &removed, .spare = 100}),
              sanitizeSubscriptionYaml(removeTopLevelYamlBlocks(prepared, removed)))
        << prepared;
  }
  const YamlKeySet proxies = {"proxies"};
  const std::string text = "proxies:\n  - {name: A}\nproxy-groups:\n  - {name: G, proxies: [A, DIRECT]}\n";
  // Once proxies is removed, A is no longer declared, so it is dropped from the group list while
  // the built-in DIRECT stays.
  EXPECT_EQ(sanitizedSubscriptionYaml(text, {.removedSections = &proxies}),
            "proxy-groups:\n  - {name: G, proxies: [\"DIRECT\"]}\n");
}

TEST(SubscriptionSanitizing, SanitizesProxiesAndGroupLists) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // A block member list ends at the first line indented less than its items. A later "- X" is
  // therefore kept even though X is undeclared. Compact lists sit at the key's own indentation.
  // Group names count as valid members, so H keeps G. Informational entries are removed from
  // proxies and from every list, while comment lines stay. A new top-level section ends the list,
  // so "- X" under rules is untouched. CR LF input comes back with LF line ends.
  const std::vector<Case> cases = {
      {"block list stops at a shallower line",
       "proxies:\n  - {name: A}\nproxy-groups:\n  - name: G\n    proxies:\n      - A\n      - X\n    type: select\n"
       "      - X\n",
       "proxies:\n  - {name: A}\nproxy-groups:\n  - name: G\n    proxies:\n      - A\n    type: select\n      - X\n"},
      {"compact list and inline comments",
       "proxies:\n  - {name: A}\n  - {name: B}\nproxy-groups:\n- name: G\n  proxies:\n  - A # first\n  - X\n  - 'B'\n"
       "- name: H\n  proxies:\n  - X\n  - G\n",
       "proxies:\n  - {name: A}\n  - {name: B}\nproxy-groups:\n- name: G\n  proxies:\n  - A # first\n  - 'B'\n"
       "- name: H\n  proxies:\n  - G\n"},
      {"informational proxies, flow and block, leave proxies and every list",
       "proxies:\n  - {name: \"剩余流量：1 GB\", type: ss}\n  - {name: A}\n  - name: Expires 2026\n    type: ss\n"
       "  # notes stay\nproxy-groups:\n  - {name: G, proxies: [剩余流量：1 GB, A, Expires 2026]}\n  - name: H\n"
       "    proxies:\n      - 剩余流量：1 GB\n      - DIRECT\n",
       "proxies:\n  - {name: A}\n  # notes stay\n"
       "proxy-groups:\n  - {name: G, proxies: [\"A\"]}\n  - name: H\n    proxies:\n"
       "      - DIRECT\n"},
      {"a new section clears the list state",
       "proxy-groups:\n  - name: G\n    proxies:\n      - DIRECT\nrules:\n      - X\n",
       "proxy-groups:\n  - name: G\n    proxies:\n      - DIRECT\nrules:\n      - X\n"},
      {"CR LF reads like LF", "proxies:\r\n  - {name: A}\r\nproxy-groups:\r\n  - {name: G, proxies: [A, X]}\r\n",
       "proxies:\n  - {name: A}\nproxy-groups:\n  - {name: G, proxies: [\"A\"]}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeSubscriptionYaml(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace omra
