/*
 * Exercises the pure helpers that turn the core's proxy map, a JSON object keyed by name, into
 * what the client is shown. These cover parsing of selection arguments, a natural name order,
 * leaf-node detection and ordering, and removal of hidden entries. They also cover normalization
 * with a "SELECT" alias, a summary line and look-ups of the selector that holds a node. Maps are
 * built with the node and group builders below, and log output is captured in a MemoryLog and
 * matched by prefix. Normalization reuses the leaf order and the name filter, so a change to
 * either shows up in several tests here.
 */
#include "controller/node_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_log.h"

namespace omra {
namespace {

using Names = std::vector<std::string>;

// Has no "all" key. The leaf tests show that an "all" list is what makes an entry a group: the
// "odd group" entry has a node type and is still refused.
Json node(const std::string& type = "Vmess") { return Json{{"type", type}, {"udp", true}}; }
// "now" is written only when non-empty, so a group built without it has no current member at all.
Json group(const std::string& type, Names all, const std::string& now = "") {
  Json item{{"type", type}, {"all", all}};
  if (!now.empty()) item["now"] = now;
  return item;
}

// rfind with start position 0 can only match at the front, so this counts messages that begin with
// the prefix, not ones that merely contain it.
size_t countMessagesStartingWith(const test::MemoryLog& log, const std::string& prefix) {
  auto messages = log.messages();
  return std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// --- parseSetProxyArgs ----------------------------------------------------

struct ArgsCase {
  // JSON text of the arguments, then the group and name parseSetProxyArgs must return for it.
  const char* args;
  const char* group;
  const char* name;
};

// Read from the cases: the first array element decides the form. An object is searched for group
// and name keys, while strings are positional and a lone string is the name. With no non-empty
// group string the group is "SELECT", and with no name string the name is "". Elements after the
// second, or after an object, are ignored, and null gives the defaults.
TEST(ParseSetProxyArgs, ReadsObjectsPositionsAndSingleNames) {
  // Traced for the fifth case: "group" holds 5 and "name" holds 1, so both are skipped; "selector"
  // gives S, "server" gives s, and "node" is never reached. In the sixth case "value" is taken
  // ahead of "selected", and nothing there is read as a group.
  const ArgsCase cases[] = {
      {R"([{"group": "G", "name": "n"}])", "G", "n"},
      {R"([{"groupName": "G", "proxy": "n"}])", "G", "n"},
      {R"([{"group_name": "G", "proxyName": "n"}])", "G", "n"},
      {R"([{"selectorName": "G", "proxy_name": "n"}])", "G", "n"},
      // the first key that holds a string wins, in the fixed key order
      {R"([{"group": 5, "selector": "S", "name": 1, "server": "s", "node": "x"}])", "S", "s"},
      {R"([{"value": "v", "key": "k", "selected": "z"}])", "SELECT", "v"},
      {R"([{"selected": "z"}])", "SELECT", "z"},
      {R"([{"other": "x"}])", "SELECT", ""},
      {R"([{"name": "n"}, "ignored"])", "SELECT", "n"},
      {R"(["G", "n"])", "G", "n"},
      {R"(["G", "n", "extra"])", "G", "n"},
      {R"(["", "n"])", "SELECT", "n"},
      {R"([5, "n"])", "SELECT", "n"},
      {R"(["G", 5])", "G", ""},
      {R"(["n"])", "SELECT", "n"},
      {R"([5])", "SELECT", ""},
      {R"([])", "SELECT", ""},
      {R"(null)", "SELECT", ""},
  };
  for (const auto& c : cases) {
    const SetProxyArgs parsed = parseSetProxyArgs(Json::parse(c.args));
    EXPECT_EQ(parsed.group, c.group) << c.args;
    EXPECT_EQ(parsed.name, c.name) << c.args;
  }
}

// --- ordering ---------------------------------------------------------------

TEST(LocalizedStandardOrder, ComparesDigitRunsByValueAndIgnoresCase) {
  // Digit runs compare by value, so 2 comes before 10, though byte order would put "节点10" first.
  EXPECT_EQ(sortedInLocalizedStandardOrder({"节点10", "节点2", "节点1"}), (Names{"节点1", "节点2", "节点10"}));
  // Case is ignored, so the capital in "Node 9" does not pull it ahead; then 9 precedes 10 and 10
  // precedes 100.
  EXPECT_EQ(sortedInLocalizedStandardOrder({"node 10", "Node 9", "node 100"}), (Names{"Node 9", "node 10", "node 100"}));
  // Byte order would give C, a, b; the case-blind order gives a, b, C.
  EXPECT_EQ(sortedInLocalizedStandardOrder({"b", "C", "a"}), (Names{"a", "b", "C"}));
  // Names equal but for case keep a fixed (byte) order.
  EXPECT_EQ(sortedInLocalizedStandardOrder({"hk", "HK"}), (Names{"HK", "hk"}));
  EXPECT_LT(localizedStandardCompare("节点2", "节点10"), 0);
  EXPECT_GT(localizedStandardCompare("节点10", "节点2"), 0);
  EXPECT_EQ(localizedStandardCompare("x", "x"), 0);
  // Names equal but for case still compare unequal, which gives the sort above a fixed tie-break.
  EXPECT_NE(localizedStandardCompare("HK", "hk"), 0);
}

// Read from the cases: only JSON objects without an "all" list can be leaves, and a missing type
// is allowed. Direct, Dns, RejectDrop, URLTest and an upper-case SELECTOR type are refused, as are
// reserved names in any case and hidden or informational names. "Auto 2" passes because only the
// exact name "Auto" is hidden. A name absent from the map gives false.
TEST(IsLeafProxyChoice, RealNodesOnly) {
  const Json proxies = {
      {"HK 1", node()},
      {"plain", node("Direct")},
      {"dns-out", node("Dns")},
      {"sel", group("Selector", {"HK 1"})},
      {"odd group", Json{{"type", "Vmess"}, {"all", Json::array()}}},
      {"GLOBAL", group("Selector", {"HK 1"})},
      {"global", node()},
      {"Pass", node()},
      {"paß", node()},  // upper-cases to "PASS"
      {"REJECT-DROP", node("RejectDrop")},
      {"Auto", node("URLTest")},
      {"Auto 2", node()},
      {"剩余流量：100G", node()},
      {"untyped", Json::object()},
      {"text", "not an object"},
      {"lower", node("SELECTOR")},
  };
  const std::pair<const char*, bool> cases[] = {
      {"HK 1", true},        {"plain", false},   {"dns-out", false}, {"sel", false},   {"odd group", false}, {"GLOBAL", false},
      {"global", false},     {"Pass", false},    {"paß", false},   {"REJECT-DROP", false}, {"Auto", false},
      {"Auto 2", true},      {"剩余流量：100G", false}, {"untyped", true}, {"text", false}, {"missing", false},
      {"lower", false},
  };
  for (const auto& [name, leaf] : cases) EXPECT_EQ(isLeafProxyChoice(proxies, name), leaf) << name;
}

// Traced: 欧姆加速 gives 节点2 and 节点10. Proxy adds nothing new, since 节点10 is already listed, "missing"
// has no entry and DIRECT is not a leaf. The sorted pass then adds A-node, n1 through Auto, and
// b-node, and every later name is a repeat, so each node appears once.
TEST(OrderedLeafProxyChoices, PreferredGroupsFirstThenEntriesInLocalizedOrder) {
  const Json proxies = {
      {"节点10", node()},
      {"节点2", node()},
      {"n1", node()},
      {"b-node", node()},
      {"A-node", node()},
      {"DIRECT", node("Direct")},
      {"Auto", group("URLTest", {"n1", "节点2"})},
      {"Proxy", group("Selector", {"节点10", "missing", "DIRECT", "Auto"})},
      {"欧姆加速", group("Selector", {"节点2", "节点10"})},
      {"Zeta", group("Selector", {"b-node", "节点2"})},
  };
  // 欧姆加速 comes before Proxy among the preferred groups; then every entry in
  // localized order: A-node, the hidden Auto group (its member n1), b-node.
  EXPECT_EQ(orderedLeafProxyChoices(proxies), (Names{"节点2", "节点10", "A-node", "n1", "b-node"}));
}

// SELECT is a preferred group, so n2 leads although "aaa" sorts first. "aaa" then adds n3 and n1
// in its own list order, and its second n3 is dropped.
TEST(OrderedLeafProxyChoices, GroupEntriesContributeTheirMembersInListOrder) {
  const Json proxies = {
      {"n1", node()},
      {"n2", node()},
      {"n3", node()},
      {"aaa", group("Selector", {"n3", "n1", "n3"})},
      {"SELECT", group("Selector", {"n2"})},
  };
  EXPECT_EQ(orderedLeafProxyChoices(proxies), (Names{"n2", "n3", "n1"}));
  EXPECT_TRUE(orderedLeafProxyChoices(Json::array()).empty());
}

// --- filteredProxyItem ---------------------------------------------------------

TEST(FilteredProxyItem, DropsHiddenItemsAndMembers) {
  // One item as JSON text, and the item expected back.
  struct Case {
    const char* item;
    const char* expected;  // "none" when dropped
  };
  // Traced from the cases: an item is dropped when its trimmed name is hidden; otherwise it is
  // copied whole, with hidden names removed from "all". "now" stays if it survives, moves to the
  // first survivor if it was hidden, becomes "" if none survive, and is not added when absent. An
  // "all" holding a non-string is left untouched.
  const Case cases[] = {
      {R"({"name": "DIRECT", "type": "Direct"})", "none"},
      {R"({"name": " 剩余流量：1G ", "type": "Vmess"})", "none"},
      {R"({"name": "HK", "type": "Vmess", "extra": {"a": 1}})", R"({"name": "HK", "type": "Vmess", "extra": {"a": 1}})"},
      {R"({"name": "g", "all": ["Auto", "HK", "DIRECT", "JP"], "now": "Auto"})",
       R"({"name": "g", "all": ["HK", "JP"], "now": "HK"})"},
      {R"({"name": "g", "all": ["Auto", "HK"], "now": "HK"})", R"({"name": "g", "all": ["HK"], "now": "HK"})"},
      {R"({"name": "g", "all": ["Auto", "Fallback"], "now": "Auto"})", R"({"name": "g", "all": [], "now": ""})"},
      {R"({"name": "g", "all": ["Auto"]})", R"({"name": "g", "all": []})"},
      // "all" that is not a list of names is left alone
      {R"({"name": "g", "all": ["Auto", 5], "now": "Auto"})", R"({"name": "g", "all": ["Auto", 5], "now": "Auto"})"},
      {R"({"name": 7})", R"({"name": 7})"},
  };
  for (const auto& c : cases) {
    const auto filtered = filteredProxyItem(Json::parse(c.item));
    if (std::string(c.expected) == "none") {
      EXPECT_FALSE(filtered.has_value()) << c.item;
    } else {
      // ASSERT ends the test on failure, so the dereference below never runs on an empty optional.
      ASSERT_TRUE(filtered.has_value()) << c.item;
      EXPECT_EQ(*filtered, Json::parse(c.expected)) << c.item;
    }
  }
}

// --- normalizeProxiesForClient ------------------------------------------------

TEST(NormalizeProxiesForClient, HiddenInformationalAndNestedGroups) {
  // One map exercising every rule at once: the built-ins, informational entries, an automatic
  // group with a hidden name, selectors nesting it, a group made only of informational entries,
  // and an entry that is not an object.
  const Json proxies = {
      {"DIRECT", Json{{"name", "DIRECT"}, {"type", "Direct"}}},
      {"REJECT", Json{{"name", "REJECT"}, {"type", "Reject"}}},
      {"PASS", Json{{"name", "PASS"}, {"type", "Pass"}}},
      {"HK 1", Json{{"name", "HK 1"}, {"type", "Vmess"}, {"history", Json::array()}}},
      {"HK 2", Json{{"name", "HK 2"}, {"type", "Vmess"}}},
      {"JP 10", Json{{"name", "JP 10"}, {"type", "Trojan"}}},
      {"JP 2", Json{{"name", "JP 2"}, {"type", "Trojan"}}},
      {"剩余流量：100 GB", Json{{"name", "剩余流量：100 GB"}, {"type", "Vmess"}}},
      {"套餐到期：2026-01-01", Json{{"name", "套餐到期：2026-01-01"}, {"type", "Vmess"}}},
      {"自动选择", Json{{"name", "自动选择"}, {"type", "URLTest"}, {"all", {"HK 1", "JP 2"}}, {"now", "HK 1"}}},
      {"香港", Json{{"name", "香港"}, {"type", "Selector"}, {"all", {"HK 2", "HK 1", "自动选择"}}, {"now", "HK 2"}}},
      {"日本", Json{{"name", "日本"}, {"type", "Selector"}, {"all", {"JP 10", "JP 2"}}, {"now", "JP 10"}}},
      {"信息", Json{{"name", "信息"}, {"type", "Selector"}, {"all", {"剩余流量：100 GB", "套餐到期：2026-01-01"}},
                    {"now", "剩余流量：100 GB"}}},
      {"欧姆加速", Json{{"name", "欧姆加速"},
                        {"type", "Selector"},
                        {"all", {"自动选择", "香港", "日本", "DIRECT", "HK 1", "JP 2", "HK 2", "JP 10"}},
                        {"now", "自动选择"}}},
      {"GLOBAL", Json{{"name", "GLOBAL"}, {"type", "Selector"},
                      {"all", {"DIRECT", "REJECT", "欧姆加速", "自动选择", "HK 1", "HK 2", "JP 10", "JP 2"}},
                      {"now", "DIRECT"}}},
      {"broken", 42},
  };
  test::MemoryLog log;
  const Json out = normalizeProxiesForClient(proxies, "", log);

  for (const char* gone : {"DIRECT", "REJECT", "剩余流量：100 GB", "套餐到期：2026-01-01", "自动选择"}) {
    EXPECT_FALSE(out.contains(gone)) << gone;
  }
  EXPECT_EQ(out["PASS"], proxies["PASS"]);  // not hidden, passed through
  EXPECT_EQ(out["broken"], 42);             // not an object: kept as it is
  EXPECT_EQ(out["HK 1"], proxies["HK 1"]);
  EXPECT_EQ(out["香港"]["all"], (Names{"HK 2", "HK 1"}));
  // 欧姆加速 loses 自动选择 and DIRECT, so its "now", 自动选择, moves to the first survivor, 香港. GLOBAL loses
  // DIRECT, REJECT and 自动选择, so its "now" becomes 欧姆加速.
  EXPECT_EQ(out["欧姆加速"]["all"], (Names{"香港", "日本", "HK 1", "JP 2", "HK 2", "JP 10"}));
  EXPECT_EQ(out["欧姆加速"]["now"], "香港");
  EXPECT_EQ(out["GLOBAL"]["all"], (Names{"欧姆加速", "HK 1", "HK 2", "JP 10", "JP 2"}));
  EXPECT_EQ(out["GLOBAL"]["now"], "欧姆加速");

  // The selector whose members were all hidden offers every real node, in
  // leaf order: as the program's own group lists them.
  const Names leaves{"HK 1", "JP 2", "HK 2", "JP 10"};
  // The fallback list equals orderedLeafProxyChoices on the unnormalized map, here the leaf
  // members of 欧姆加速 in list order. count=4 is its size, and "now" is its first entry.
  EXPECT_EQ(orderedLeafProxyChoices(proxies), leaves);
  EXPECT_EQ(out["信息"]["all"], leaves);
  EXPECT_EQ(out["信息"]["now"], "HK 1");
  EXPECT_EQ(countMessagesStartingWith(log, "native.getServers.selectorFallback: 信息 count=4"), 1u);
  EXPECT_EQ(countMessagesStartingWith(log, "native.getServers.selectorFallback: "), 1u);

  // No "SELECT" in the answer: the program's own group is presented as one.
  ASSERT_TRUE(out.contains("SELECT"));
  // The alias is a copy of 欧姆加速 that differs only in its name, and the source group stays in the
  // map.
  Json expectedAlias = out["欧姆加速"];
  expectedAlias["name"] = "SELECT";
  EXPECT_EQ(out["SELECT"], expectedAlias);
  EXPECT_TRUE(out.contains("欧姆加速"));
  EXPECT_EQ(log.messages().back(), "native.getServers.alias: 欧姆加速->SELECT");
  // selectors=6 counts 香港, 日本, 信息, 欧姆加速, GLOBAL and the new SELECT; 自动选择 was removed.
  EXPECT_EQ(proxySummary(out), "count=" + std::to_string(out.size()) + " selectors=6");
}

// With no preferred group the leaves come out in localized order. The empty selector takes all of
// them and, as the only group, is what the alias copies.
TEST(NormalizeProxiesForClient, LeafOrderPutsNodeTwoBeforeNodeTen) {
  const Json proxies = {
      {"节点10", node()}, {"节点2", node()}, {"节点1", node()},
      {"empty", group("Selector", {}, "")},
  };
  test::MemoryLog log;
  const Json out = normalizeProxiesForClient(proxies, "", log);
  EXPECT_EQ(out["empty"]["all"], (Names{"节点1", "节点2", "节点10"}));
  // An empty selector filled with the leaves is then the alias.
  EXPECT_EQ(out["SELECT"]["all"], (Names{"节点1", "节点2", "节点10"}));
}

// remembered is the stored group name, given untrimmed in one case; logged tells whether an alias
// line is expected.
struct AliasCase {
  const char* label;
  Json proxies;
  std::string remembered;
  std::string source;  // group copied into "SELECT"; "" when none
  bool logged;
};

// Order shown by the cases: an existing usable SELECT is kept without a log line. Next comes the
// remembered group, trimmed, if it is a selector not named SELECT and not starting with OM-. Then
// preferred names in a fixed order, then the selector with most members, skipping OM-, global in
// any case and automatic groups. Ties go to the first name in localized order (G2 before g10), and
// GLOBAL is used only last, unlogged.
TEST(NormalizeProxiesForClient, AliasRules) {
  const Json n = node();
  // The eleventh case's SELECT is automatic and its only member, Auto, is hidden, so it is
  // replaced. The lower-case "selector" type in the fourth case still counts.
  const std::vector<AliasCase> cases = {
      {"usable SELECT is kept", {{"a", n}, {"SELECT", group("Selector", {"a"})}, {"欧姆加速", group("Selector", {"a"})}},
       "欧姆加速", "SELECT", false},
      {"remembered group first",
       {{"a", n}, {"Mine", group("Selector", {"a"})}, {"欧姆加速", group("Selector", {"a"})}}, " Mine\n", "Mine", true},
      {"remembered OM- group never used",
       {{"a", n}, {"OM-Mine", group("Selector", {"a"})}, {"欧姆加速", group("Selector", {"a"})}}, "OM-Mine", "欧姆加速",
       true},
      {"remembered group must be a selector",
       {{"a", n}, {"Mine", group("URLTest", {"a"})}, {"Proxy", group("selector", {"a"})}}, "Mine", "Proxy", true},
      {"remembered SELECT is skipped", {{"a", n}, {"节点选择", group("Selector", {"a"})}}, "SELECT", "节点选择", true},
      {"preferred names in their order",
       {{"a", n}, {"PROXY", group("Selector", {"a"})}, {"Proxy", group("Selector", {"a"})},
        {"🚀 节点选择", group("Selector", {"a"})}},
       "", "🚀 节点选择", true},
      {"歐姆加速 before 欧姆加速",
       {{"a", n}, {"欧姆加速", group("Selector", {"a"})}, {"歐姆加速", group("Selector", {"a"})}}, "", "歐姆加速", true},
      {"largest selector otherwise",
       {{"a", n}, {"b", n}, {"c", n}, {"small", group("Selector", {"a"})}, {"large", group("Selector", {"a", "b", "c"})},
        {"OM-huge", group("Selector", {"a", "b", "c", "a"})}, {"global", group("Selector", {"a", "b", "c", "a"})},
        {"auto", group("URLTest", {"a", "b", "c", "a", "b"})}},
       "", "large", true},
      {"ties go to the first in localized order",
       {{"a", n}, {"b", n}, {"g10", group("Selector", {"a", "b"})}, {"G2", group("Selector", {"b", "a"})}}, "", "G2",
       true},
      {"GLOBAL last, without a log line",
       {{"a", n}, {"GLOBAL", group("Selector", {"a"})}, {"OM-x", group("Selector", {"a"})}}, "", "GLOBAL", false},
      {"an unusable SELECT is replaced",
       {{"a", n}, {"SELECT", group("URLTest", {"Auto"})}, {"Proxy", group("Selector", {"a"})}}, "", "Proxy", true},
      {"nothing to alias", {{"a", n}, {"OM-x", group("Selector", {"a"})}, {"u", group("URLTest", {"a"})}}, "", "",
       false},
  };
  for (const auto& c : cases) {
    test::MemoryLog log;
    const Json out = normalizeProxiesForClient(c.proxies, c.remembered, log);
    const auto messages = log.messages();
    const bool aliasLogged = std::any_of(messages.begin(), messages.end(),
                                         [](const std::string& m) { return m.rfind("native.getServers.alias: ", 0) == 0; });
    EXPECT_EQ(aliasLogged, c.logged) << c.label;
    // Only the last message is checked, since the alias line is written after any fallback lines.
    if (c.logged) {
      EXPECT_EQ(messages.back(), "native.getServers.alias: " + c.source + "->SELECT") << c.label;
    }
    if (c.source.empty()) {
      EXPECT_FALSE(out.contains("SELECT")) << c.label;
      continue;
    }
    ASSERT_TRUE(out.contains("SELECT")) << c.label;
    // The expected alias is read back from the output, so it carries whatever filtering the source
    // group got; a kept SELECT already bears the name.
    Json expected = out[c.source];
    if (c.source != "SELECT") expected["name"] = "SELECT";
    EXPECT_EQ(out["SELECT"], expected) << c.label;
    EXPECT_TRUE(out.contains(c.source)) << c.label;
  }
}

// Non-object input, and an empty map with nothing to alias, come back unchanged and write no log
// lines.
TEST(NormalizeProxiesForClient, NonObjectsPassThrough) {
  test::MemoryLog log;
  EXPECT_EQ(normalizeProxiesForClient(Json::array({1, 2}), "", log), Json::array({1, 2}));
  EXPECT_EQ(normalizeProxiesForClient(Json(), "", log), Json());
  EXPECT_EQ(normalizeProxiesForClient(Json::object(), "", log), Json::object());
  EXPECT_TRUE(log.messages().empty());
}

// Selector types match in any case; the URLTest group and the non-object entry count toward count
// only. Anything but an object gives "nonObject".
TEST(ProxySummary, CountsEntriesAndSelectors) {
  EXPECT_EQ(proxySummary(Json{{"a", node()}, {"g", group("SELECTOR", {})}, {"h", group("selector", {})},
                              {"u", group("URLTest", {})}, {"x", 1}}),
            "count=5 selectors=2");
  EXPECT_EQ(proxySummary(Json::object()), "count=0 selectors=0");
  EXPECT_EQ(proxySummary(Json(false)), "nonObject");
  EXPECT_EQ(proxySummary(Json::array()), "nonObject");
}

// Traced: a is in SELECT and GLOBAL, and SELECT wins. b is in auto, hk, jp and GLOBAL; hk is
// chosen and the automatic group never is. c's only other selector is jp, whose lower-case type
// counts. d is only in GLOBAL, and e is nowhere.
TEST(SelectorGroupContaining, PrefersSelectThenConfiguredGroupsThenGlobal) {
  const Json proxies = {
      {"a", node()},
      {"GLOBAL", group("Selector", {"a", "b", "c", "d"})},
      {"SELECT", group("Selector", {"a"})},
      {"auto", group("URLTest", {"b", "c"})},
      {"hk", group("Selector", {"b"})},
      {"jp", group("selector", {"b", "c"})},
  };
  EXPECT_EQ(selectorGroupContaining(proxies, "a"), "SELECT");
  EXPECT_EQ(selectorGroupContaining(proxies, "b"), "hk");
  EXPECT_EQ(selectorGroupContaining(proxies, "c"), "jp");
  EXPECT_EQ(selectorGroupContaining(proxies, "d"), "GLOBAL");
  EXPECT_EQ(selectorGroupContaining(proxies, "e"), std::nullopt);
  EXPECT_EQ(selectorGroupContaining(Json(true), "a"), std::nullopt);
}

// Read from the cases: SELECT is returned when it is a selector. Otherwise GLOBAL's "all" is
// walked in list order, and the first member that is a selector group is returned. A SELECT that
// is a node does not count, and with no GLOBAL, or no map, there is no default.
TEST(DefaultSelectorGroup, SelectElseTheFirstSelectorGlobalListsInConfigurationOrder) {
  struct Case {
    const char* name;
    Json proxies;
    std::optional<std::string> group;
  };
  const Case cases[] = {
      {"SELECT wins", {{"SELECT", group("Selector", {"a"})}, {"GLOBAL", group("Selector", {"hk", "SELECT"})}},
       "SELECT"},
      // "zz" comes first in the configuration, though last by name.
      {"configuration order",
       {{"a", node()}, {"auto", group("URLTest", {"a"})}, {"zz", group("Selector", {"a"})},
        {"hk", group("Selector", {"a"})}, {"GLOBAL", group("Selector", {"auto", "zz", "hk", "a"})}},
       "zz"},
      {"a SELECT that is no selector", {{"SELECT", node()}, {"GLOBAL", group("Selector", {"SELECT"})}}, std::nullopt},
      {"no GLOBAL", {{"hk", group("Selector", {"a"})}}, std::nullopt},
      {"not a map", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultSelectorGroup(c.proxies), c.group);
  }
}

}  // namespace
}  // namespace omra
