/*
 * Checks how generated routing groups and rules are spliced into raw configuration text and how
 * rule providers are rewritten, working on the text itself rather than parsed YAML, so spaces,
 * tabs, column-0 sequences, CRLF and bare CR breaks, comments and blank lines are all part of what
 * is asserted. Group names are read from the proxy-groups section, made unique against those
 * already taken, and inserted as select groups at the section's end; routingRulesBlock then points
 * a fixed rule list at those groups. Each in-place function is checked against its copying
 * counterpart over the same inputs.
 */
#include "config/routing_policy.h"

#include <gtest/gtest.h>

#include "config/rule_providers.h"
#include "config/yaml_lines.h"

namespace omra {
namespace {

using Names = std::vector<std::string>;

// Inserting into the text's own buffer gives what the copying form gives,
// whatever the line breaks.
TEST(RoutingPolicy, GroupsAddedInPlaceMatchTheCopyingForm) {
  // Cases cover a blank line before the next section, a flow entry with no final line break, CRLF
  // with a comment, bare CR, a DIRECT primary, no groups section and an empty section header.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"proxy-groups:\n  - name: Main\n    type: select\n\nrules: []\n", "Main"},
      {"proxy-groups:\n  - {name: Main, type: select, proxies: [a]}", "Main"},
      {"proxy-groups:\r\n  - name: Main\r\n# note\r\n", "Main"},
      {"proxy-groups:\r  - name: Main\r", "Main"},
      {"proxy-groups:\n  - name: Main\n", "DIRECT"},
      {"proxies: []\n", "Main"},
      {"proxy-groups:\n", "Main"},
  };
  for (const auto& [text, primary] : cases) {
    const auto copied = appendRoutingPolicyGroups(text, primary);
    const auto inPlace = appendRoutingPolicyGroupsTo(text, primary);
    EXPECT_EQ(inPlace.text, copied.text) << text;
    EXPECT_EQ(inPlace.ai, copied.ai) << text;
    EXPECT_EQ(inPlace.streaming, copied.streaming) << text;
  }
}

// Names come back in first-appearance order with duplicates dropped (A appears twice), a quoted
// name keeps its comma, empty names are skipped, and name keys outside the section, nested in a
// map, or at the tail of another key such as username are ignored; an empty flow list yields
// nothing.
TEST(RoutingPolicy, ProxyGroupNames) {
  const std::vector<std::pair<std::string, Names>> cases = {
      {"proxy-groups:\n  - {name: A, type: select, proxies: [x]}\n  - name: 'B, 2'\n    type: select\n"
       "  - name: A\nrules:\n  - name: C",
       {"A", "B, 2"}},
      {"proxy-groups:\n\t- name: \"🚀 节点选择\"\n\t  type: select", {"🚀 节点选择"}},
      {"proxy-groups:\r\n  - name: A\r\n  - name: B\r\n", {"A", "B"}},
      // A sequence written at column 0 belongs to the section.
      {"proxy-groups:\n- name: A\n  type: select\n- {name: B, type: url-test}\nrules: []", {"A", "B"}},
      // A blank line inside the section does not end it.
      {"proxy-groups:\n\n  - name: A\n\n  - name: B\n", {"A", "B"}},
      // Comments, at column 0 too, do not end it; a header may carry one.
      {"proxy-groups:\n  - name: A\n# end\n  - name: B\n", {"A", "B"}},
      {"proxy-groups: # services\n  - name: A\n", {"A"}},
      {"'proxy-groups':\n  - name: A\n", {"A"}},
      // The name is the entry's own key, not a nested one, nor the tail of another key.
      {"proxy-groups:\n  - type: select\n    health: {name: X}\n    username: u\n    name: B\n", {"B"}},
      {"proxies:\n  - name: P\nproxy-groups: []\n", {}},
      {"proxy-groups:\n  - name: \"\"\n  - {name: X}", {"X"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(proxyGroupNames(text), names) << text;
}

TEST(RoutingPolicy, UniqueGroupName) {
  // uniqueProxyGroupName records what it returns in `taken`: the first call gets -3 because -2 is
  // already taken, the second gets -4 because -3 now is, and a free name comes back unchanged and
  // is recorded too.
  std::set<std::string> taken = {"OM-AI", "OM-AI-2"};
  EXPECT_EQ(uniqueProxyGroupName("OM-AI", taken), "OM-AI-3");
  EXPECT_EQ(uniqueProxyGroupName("OM-AI", taken), "OM-AI-4");
  EXPECT_EQ(uniqueProxyGroupName("OM-Apple", taken), "OM-Apple");
  EXPECT_EQ(taken.count("OM-Apple"), 1u);
}

TEST(RoutingPolicy, DirectPrimaryAddsNothing) {
  const std::string text = "proxy-groups:\n  - name: A\n";
  const auto policy = appendRoutingPolicyGroups(text, "DIRECT");
  EXPECT_EQ(policy.text, text);
  for (const auto* t : {&policy.primary, &policy.ai, &policy.google, &policy.apple, &policy.microsoft,
                        &policy.streaming}) {
    EXPECT_EQ(*t, "DIRECT");
  }
  const auto rules = routingRulesBlock(policy);
  // 62 elements because splitYamlLines yields an empty last element after the final line break,
  // which RulesInOrder also relies on.
  EXPECT_EQ(splitYamlLines(rules).size(), 62u);  // header, 60 rules, final line end
}

// Without a proxy-groups section nothing is inserted, even with CRLF breaks, and the AI and
// streaming targets fall back to the primary itself.
TEST(RoutingPolicy, NoGroupsSectionPointsEverythingToPrimary) {
  const std::string text = "proxies:\r\n  - name: A\r\n";
  const auto policy = appendRoutingPolicyGroups(text, "Main");
  EXPECT_EQ(policy.text, text);
  EXPECT_EQ(policy.ai, "Main");
  EXPECT_EQ(policy.streaming, "Main");
}

TEST(RoutingPolicy, InsertsGroupsAtTheEndOfTheSection) {
  const std::string text =
      "proxy-groups:\n"
      "  - name: Main\n"
      "    type: select\n"
      "    proxies:\n"
      "      - HK\n"
      "  - name: OM-AI\n"
      "    type: select\n"
      "\n"
      "rules:\n"
      "  - MATCH,Main\n";
  // The existing OM-AI entry pushes the AI group to OM-AI-2 while the others keep their base
  // names; the new entries land after the last existing entry, before the blank line that precedes
  // rules.
  const auto policy = appendRoutingPolicyGroups(text, "Main");
  EXPECT_EQ(policy.ai, "OM-AI-2");
  EXPECT_EQ(policy.google, "OM-Google");
  // AI, Google and Streaming list the primary before DIRECT; Apple and Microsoft list DIRECT
  // first; every name is double-quoted.
  const std::string groups =
      "  - name: \"OM-AI-2\"\n    type: select\n    proxies:\n      - \"Main\"\n      - \"DIRECT\"\n"
      "  - name: \"OM-Google\"\n    type: select\n    proxies:\n      - \"Main\"\n      - \"DIRECT\"\n"
      "  - name: \"OM-Apple\"\n    type: select\n    proxies:\n      - \"DIRECT\"\n      - \"Main\"\n"
      "  - name: \"OM-Microsoft\"\n    type: select\n    proxies:\n      - \"DIRECT\"\n      - \"Main\"\n"
      "  - name: \"OM-Streaming\"\n    type: select\n    proxies:\n      - \"Main\"\n      - \"DIRECT\"\n";
  EXPECT_EQ(policy.text, text.substr(0, text.find("\n\nrules:") + 1) + groups + "\nrules:\n  - MATCH,Main\n");
}

TEST(RoutingPolicy, ChoicesUseAutoAndFallbackOnce) {
  const std::string text =
      "proxy-groups:\n\t- name: Auto\n\t- name: Fallback\n\t- name: 自动选择\nmode: rule";
  const auto policy = appendRoutingPolicyGroups(text, "Auto");
  const auto lines = splitYamlLines(policy.text);
  // Tab-indented entries give tab-indented groups; 自动选择 outranks Auto.
  EXPECT_EQ(lines[4], "\t- name: \"OM-AI\"");
  // The AI group lists Fallback, 自动选择, Auto, then DIRECT, each on the tab prefix plus four spaces;
  // Auto appears once although it is both the primary and an auto-style name.
  EXPECT_EQ(lines[7], "\t    - \"Fallback\"");
  EXPECT_EQ(lines[8], "\t    - \"自动选择\"");
  EXPECT_EQ(lines[9], "\t    - \"Auto\"");
  EXPECT_EQ(lines[10], "\t    - \"DIRECT\"");
  EXPECT_EQ(lines[11], "\t- name: \"OM-Google\"");
  EXPECT_EQ(lines[14], "\t    - \"Auto\"");  // primary first, then auto (自动选择), once each
  EXPECT_EQ(lines[15], "\t    - \"自动选择\"");
  // No line break is added after the last line, so mode stays the final element.
  EXPECT_EQ(lines.back(), "mode: rule");
}

TEST(RoutingPolicy, ColumnZeroSequenceGetsColumnZeroGroups) {
  const std::string text = "proxy-groups:\n- name: Main\n  type: select\n  proxies:\n  - HK\nrules:\n- MATCH,Main";
  const auto policy = appendRoutingPolicyGroups(text, "Main");
  const auto lines = splitYamlLines(policy.text);
  EXPECT_EQ(lines[5], "- name: \"OM-AI\"");
  EXPECT_EQ(lines[6], "  type: select");
  EXPECT_EQ(lines[8], "    - \"Main\"");
  EXPECT_EQ(lines[lines.size() - 2], "rules:");
}

TEST(RoutingPolicy, EscapesGeneratedNames) {
  // The name is single-quoted in the source; generated text double-quotes it, escaping the quote
  // and the backslash both in group choices and in the MATCH rule.
  const auto policy = appendRoutingPolicyGroups("proxy-groups:\n  - name: 'a\"b\\c'\n", "a\"b\\c");
  EXPECT_NE(policy.text.find("      - \"a\\\"b\\\\c\"\n"), std::string::npos);
  EXPECT_NE(routingRulesBlock(policy).find("  - \"MATCH,a\\\"b\\\\c\"\n"), std::string::npos);
}

TEST(RoutingPolicy, RulesInOrder) {
  // After the text come primary, ai, google, apple, microsoft and streaming; distinct markers show
  // which field each rule uses, e.g. GitHub rules go to MS, and apple-cn and microsoft@cn go
  // DIRECT ahead of their service rules.
  RoutingPolicy policy{"", "P", "AI", "G", "AP", "MS", "ST"};
  const auto block = routingRulesBlock(policy);
  const auto lines = splitYamlLines(block);
  ASSERT_EQ(lines.size(), 62u);
  EXPECT_EQ(lines[0], "rules:");
  EXPECT_EQ(lines.back(), "");
  const std::vector<std::pair<size_t, std::string>> expected = {
      {1, "RULE-SET,private,DIRECT"},        {3, "GEOIP,private,DIRECT,no-resolve"},
      {4, "RULE-SET,ads,REJECT"},            {6, "RULE-SET,ai-global,AI"},
      {15, "RULE-SET,ai-extra,AI"},          {24, "GEOSITE,category-ai-!cn,AI"},
      {25, "RULE-SET,google,G"},             {29, "GEOSITE,google-gemini,G"},
      {30, "RULE-SET,github,MS"},            {31, "GEOSITE,github,MS"},
      {40, "GEOSITE,bahamut,ST"},            {41, "GEOSITE,apple-cn,DIRECT"},
      {42, "RULE-SET,apple,AP"},             {45, "GEOSITE,apple,AP"},
      {46, "GEOSITE,microsoft@cn,DIRECT"},   {50, "GEOSITE,microsoft,MS"},
      {53, "GEOIP,CN,DIRECT,no-resolve"},    {54, "IP-ASN,4134,DIRECT,no-resolve"},
      {58, "IP-ASN,45102,DIRECT,no-resolve"}, {59, "GEOSITE,geolocation-!cn,P"},
      {60, "MATCH,P"},
  };
  for (const auto& [number, rule] : expected) EXPECT_EQ(lines[number], "  - \"" + rule + "\"") << number;
}

TEST(RuleProviders, Block) {
  const auto block = ruleProvidersBlock();
  const auto lines = splitYamlLines(block);
  ASSERT_EQ(lines.size(), 1u + 16 * 5 + 4 + 9 + 2);
  EXPECT_EQ(lines[0], "rule-providers:");
  EXPECT_EQ(lines[1], "  private:");
  EXPECT_EQ(lines[4], "    format: mrs");
  EXPECT_EQ(lines[5], "    path: ./ruleset/private.mrs");
  EXPECT_EQ(lines[20], "    path: ./ruleset/category-ai-!cn.mrs");
  EXPECT_EQ(lines[80], "    path: ./ruleset/github.mrs");
  EXPECT_EQ(lines[81], "  ai-extra:");
  EXPECT_EQ(lines[82], "    type: inline");
  EXPECT_EQ(lines[85], "      - \"+.openrouter.ai\"");
  EXPECT_TRUE(block.ends_with("\"+.deepseek.com\"\n\n"));
}

TEST(RuleProviders, LocalizesHttpProviders) {
  const std::string text =
      "rule-providers:\n"
      "  cn:\n"
      "    type: http\n"
      "    behavior: domain\n"
      "    format: mrs\n"
      "    url: https://example.com/cn.mrs\n"
      "    path: ./ruleset/cn.mrs\n"
      "    interval: 86400\n"
      "\n"
      "  ads:\n"
      "\ttype: http\n"
      "\tproxy: Main\n"
      "rules:\n"
      "  - url: x\n"
      "  - type: http\n";
  // http providers become file providers; url, interval and proxy lines go, behavior, format and
  // an existing path stay, and a provider with no path gets ./ruleset/<name>.mrs in its own tab
  // indentation. Look-alike keys under rules are left alone.
  EXPECT_EQ(localizeRuleProviders(text),
            "rule-providers:\n  cn:\n    type: file\n    behavior: domain\n    format: mrs\n"
            "    path: ./ruleset/cn.mrs\n\n  ads:\n\ttype: file\n\tpath: ./ruleset/ads.mrs\nrules:\n  - url: x\n"
            "  - type: http\n");
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // CRLF input yields the same output as LF input, so the output uses plain line breaks.
  EXPECT_EQ(localizeRuleProviders(crlf), localizeRuleProviders(text));
}

// A file provider without a path would read the core's home directory: a
// converted one gets the rule set under ./ruleset/ named after it.
TEST(RuleProviders, AConvertedProviderWithoutAPathGetsItsOwnFile) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The added path goes right after the type line, before the provider's other keys; a quoted name
  // gives a quoted path, the slash in ../x becomes _, and text with no final line break gains
  // none.
  const Case cases[] = {
      {"rule-providers:\n  cn:\n    type: http\n    behavior: domain\n    url: https://e.example/cn.mrs\n",
       "rule-providers:\n  cn:\n    type: file\n    path: ./ruleset/cn.mrs\n    behavior: domain\n"},
      // An empty path is no path.
      {"rule-providers:\n  cn:\n    type: http\n    path: \"\"\n    format: mrs\n",
       "rule-providers:\n  cn:\n    type: file\n    path: ./ruleset/cn.mrs\n    format: mrs\n"},
      // Each provider on its own, the last one at the end of the text.
      {"rule-providers:\n  a:\n    type: http\n\n  b:\n    type: http\n    path: ./b.mrs\n  \"c d\":\n    type: http",
       "rule-providers:\n  a:\n    type: file\n    path: ./ruleset/a.mrs\n\n  b:\n    type: file\n    path: ./b.mrs\n"
       "  \"c d\":\n    type: file\n    path: \"./ruleset/c d.mrs\""},
      // A name never leads out of the folder.
      {"rule-providers:\n  ../x:\n    type: http\nrules: []\n",
       "rule-providers:\n  ../x:\n    type: file\n    path: ./ruleset/.._x.mrs\nrules: []\n"},
      // Providers already reading files, and inline ones, are left alone.
      {"rule-providers:\n  f:\n    type: file\n  i:\n    type: inline\n    payload: [a.example]\n",
       "rule-providers:\n  f:\n    type: file\n  i:\n    type: inline\n    payload: [a.example]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(localizeRuleProviders(c.text), c.expected) << c.text;
}

// The in-place form rewrites only the sections and gives what the copying
// one gives, whatever the line breaks and wherever the sections are.
TEST(RuleProviders, InPlaceMatchesTheCopyingOne) {
  // Inputs include two providers sections, a comment and a document-end marker between them, a
  // flow map, CRLF, a vertical tab and a non-ASCII byte sequence as separators, no providers and
  // empty text.
  const std::vector<std::string> texts = {
      "rule-providers:\n  cn:\n    type: http\n    url: https://e.example/cn.mrs\n",
      "a: 1\nrule-providers:\n  cn:\n    type: http\n    interval: 1\nrules:\n  - RULE-SET,cn,DIRECT\n",
      "rule-providers:\n  a:\n    type: http\nx: 1\nrule-providers:\n  b:\n    type: http\n    path: ./b.mrs",
      "rule-providers:\n  a:\n    type: http\n# note\n\n...\nrule-providers:\n  c:\n    type: http\n",
      "rule-providers: {a: {type: http}}\nb: 2\n",
      "a: 1\r\nrule-providers:\r\n  cn:\r\n    type: http\r\n    proxy: Main\r\n",
      "rule-providers:\n  cn:\n    type: http\v    url: x\nb: 1\xE2\x80\xA8" "c: 2\n",
      "no: providers\n",
      "",
  };
  for (const auto& text : texts) {
    std::string inPlace = text;
    localizeRuleProvidersInPlace(inPlace);
    EXPECT_EQ(inPlace, localizeRuleProviders(text)) << text;
  }
}

}  // namespace
}  // namespace omra
