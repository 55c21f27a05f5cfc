// The stand-in core's check mode, driven the way the configuration check
// drives it: through the command runner with the contract's arguments.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/command_runner.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

// An accepted configuration covering what the check must let through: flow and block proxy
// entries, a port written as a quoted string, names outside ASCII, and built-in targets. It also
// has a group listing Auto before Auto is defined, an inline rule provider, geo rules and a logic
// rule. NETWORK,tcp in lower case passes here, while the forms test refuses the type written as
// network.
const char* kValid = R"(port: 7890
socks-port: 7891
mixed-port: 0
external-controller: 127.0.0.1:9090
mode: rule
proxies:
  - {name: "香港 01", type: ss, server: hk.example.com, port: 443, cipher: aes-128-gcm, password: x}
  - name: upstream
    type: http
    server: 127.0.0.1
    port: "8080"
  - {name: socks, type: socks5, server: 127.0.0.1, port: 1080}
  - {name: plain, type: direct}
proxy-groups:
  - name: 欧姆加速
    type: select
    proxies: ["香港 01", upstream, socks, plain, DIRECT, REJECT, REJECT-DROP, PASS, COMPATIBLE, Auto]
  - {name: Auto, type: url-test, proxies: ["香港 01", socks], url: "http://example.com/generate_204"}
rule-providers:
  inline-list: {type: inline, behavior: domain, payload: ["+.example.com"]}
rules:
  - DOMAIN-SUFFIX,example.com,欧姆加速
  - RULE-SET,inline-list,DIRECT
  - GEOSITE,cn,DIRECT
  - GEOIP,private,DIRECT,no-resolve
  - AND,((DOMAIN,a.com),(NETWORK,tcp)),Auto
  - MATCH,欧姆加速
)";

// One configuration and the texts its check output must contain.
struct CheckCase {
  const char* name;
  std::string config;
  std::vector<std::string> expected;  // texts the output must hold; empty = accepted
};

// Shows the case by its name in failure messages.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class StandinCheck : public ::testing::TestWithParam<CheckCase> {};

// Writes the case's configuration into a fresh home and runs the check. For refusals it also
// checks that the report is a single parser-worded error.
TEST_P(StandinCheck, AcceptsOrRefusesAsTheContractSays) {
  const CheckCase& c = GetParam();
  // Each case gets its own home, so files written for one case are never seen by another.
  test::TempDir home;
  test::copyShippedGeodata(home.path());
  std::filesystem::create_directories(home / "ruleset");
  // good.mrs starts with four fixed bytes that bad.mrs lacks. The cases that point at either file,
  // or at a file that does not exist, all expect acceptance.
  test::writeText(home / "ruleset" / "good.mrs", std::string("\x28\xb5\x2f\xfd", 4) + "payload");
  test::writeText(home / "ruleset" / "bad.mrs", "not zstd at all");
  // The configuration is written inside the same home the check is given.
  const auto file = home / "candidate.yaml";
  test::writeText(file, c.config);
  // ok and output come from the finished process; output is the text that every expected fragment
  // is searched in.
  const ProcessOutput result =
      runProcessOutput(test::coreExecutable().string(), core::coreCheckArguments(home.path(), file));
  // An empty expected list means acceptance, and the error-line counting below is skipped.
  if (c.expected.empty()) {
    EXPECT_TRUE(result.ok) << result.output;
    return;
  }
  EXPECT_FALSE(result.ok) << result.output;
  // Every expected text must appear. Escapes such as \\n and \\\" in them match the backslash
  // sequences of the output's quoted log message, not a real newline or quote.
  for (const auto& text : c.expected) EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
  // The check stops at the first problem and logs it as the parser words it:
  // one line at level error, without the running core's prefix.
  size_t errorLines = 0;
  // Counts occurrences of kLevelError, restarting one character past each hit so the loop always
  // advances. firstErrorOnly, with both a bad port and a ghost rule target, must still yield
  // exactly one.
  for (size_t at = result.output.find(core::kLevelError); at != std::string::npos;
       at = result.output.find(core::kLevelError, at + 1))
    ++errorLines;
  EXPECT_EQ(errorLines, 1u) << result.output;
  // Together with the next line, keeps the report to the parser's wording, with neither a fatal
  // line nor the running core's prefix.
  EXPECT_EQ(result.output.find(core::kLevelFatal), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Parse config error"), std::string::npos) << result.output;
}

// withProxies("  - {name: a, type: direct}\n") gives "port: 7890\nproxies:\n  - {name: a, type:
// direct}\n". rest follows the proxy list, so it must begin with a top-level key such as
// proxy-groups.
std::string withProxies(const std::string& proxies, const std::string& rest = "") {
  return "port: 7890\nproxies:\n" + proxies + rest;
}

// fakeIpRange6OfIpv4 and fakeIpRange6DroppedWithoutIpv6 use the same prefix, refused by default
// and accepted once ipv6 is false. yamlError's kYamlLinePrefix plus "4:" points at the misindented
// type line, the fourth. fakeIpFilterUnreadInOtherModes accepts the MATCH,DIRECT entry that
// fakeIpRuleWithoutAction has refused in fake-ip mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandinCheck,
    ::testing::Values(
        CheckCase{"valid", kValid, {}},
        CheckCase{"empty", "", {}},
        CheckCase{"fileRuleProviderWithZstdFile",
                  "rule-providers:\n  cn:\n    type: file\n    behavior: domain\n    format: mrs\n    path: "
                  "./ruleset/good.mrs\nrules:\n  - RULE-SET,cn,DIRECT\n  - MATCH,DIRECT\n",
                  {}},
        CheckCase{"yamlError", "port: 7890\nproxies:\n  - name: a\n   type: http\n",
                  {core::kLevelError, std::string(core::kYamlLinePrefix) + "4:"}},
        CheckCase{"unclosedFlow", "mode: rule\nproxy-groups:\n  - {name: a, type: select, proxies: [x, y}\n",
                  {core::kLevelError, core::kYamlLinePrefix}},
        // A value of the wrong type is the YAML decoder's refusal, which names
        // the line but not the key.
        CheckCase{"nonNumericPort", "port: abc\n",
                  {core::kLevelError, "yaml: unmarshal errors:\\n  line 1: cannot unmarshal !!str `abc` into int"}},
        CheckCase{"quotedSocksPort", "mode: rule\nsocks-port: \"7891\"\n",
                  {core::kLevelError, "line 2: cannot unmarshal !!str `7891` into int"}},
        CheckCase{"proxyWithoutName", withProxies("  - {type: http, server: a, port: 1}\n"),
                  {core::kLevelError, "key 'name' missing"}},
        CheckCase{"proxyWithoutType", withProxies("  - {name: a, server: a, port: 1}\n"),
                  {core::kLevelError, "missing type"}},
        CheckCase{"proxyWithoutServer", withProxies("  - {name: a, type: http, port: 1}\n"),
                  {core::kLevelError, "key 'server' missing"}},
        CheckCase{"proxyWithoutPort", withProxies("  - {name: a, type: socks5, server: a}\n"),
                  {core::kLevelError, "key 'port' missing"}},
        CheckCase{"proxyWithTextPort", withProxies("  - {name: a, type: socks5, server: a, port: http}\n"),
                  {core::kLevelError, "cannot parse 'port' as int"}},
        CheckCase{"duplicateNames",
                  withProxies("  - {name: a, type: direct}\n  - {name: a, type: http, server: s, port: 1}\n"),
                  {core::kLevelError, "duplicate"}},
        CheckCase{"groupNamedLikeAProxy",
                  withProxies("  - {name: a, type: direct}\n", "proxy-groups:\n  - {name: a, type: select, proxies: [DIRECT]}\n"),
                  {core::kLevelError, "duplicate"}},
        CheckCase{"unknownGroupMember",
                  withProxies("  - {name: a, type: direct}\n",
                              "proxy-groups:\n  - {name: g, type: select, proxies: [a, ghost]}\n"),
                  {core::kLevelError, "ghost"}},
        CheckCase{"unknownRuleTarget", "rules:\n  - DOMAIN,example.com,ghost\n  - MATCH,DIRECT\n",
                  {core::kLevelError, "ghost"}},
        CheckCase{"unknownRuleProvider", "rules:\n  - RULE-SET,ghost-set,DIRECT\n", {core::kLevelError, "ghost-set"}},
        // Nor does it look for a file provider's file, wherever it lies:
        // applying the configuration is what reads it.
        CheckCase{"missingRuleProviderFile",
                  "rule-providers:\n  cn: {type: file, behavior: domain, format: mrs, path: ./ruleset/missing.mrs}\n",
                  {}},
        // No path: the core reads its home directory, which the check lets
        // pass (only applying the configuration finds it is no rule set).
        CheckCase{"fileRuleProviderWithoutPath",
                  "rule-providers:\n  cn: {type: file, behavior: domain, format: mrs}\nrules:\n  - RULE-SET,cn,DIRECT\n",
                  {}},
        // The check never loads a rule set, as in the core: a broken one passes.
        CheckCase{"mrsWithoutZstdMagic",
                  "rule-providers:\n  cn: {type: file, behavior: domain, format: mrs, path: ./ruleset/bad.mrs}\n",
                  {}},
        // The newer core keeps file providers inside the home (or SAFE_PATHS).
        CheckCase{"fileProviderOutsideHome",
                  "rule-providers:\n  cn: {type: file, behavior: domain, format: text, path: ../../etc/hosts}\n",
                  {core::kLevelError, "path is not subpath of home directory or SAFE_PATHS"}},
        CheckCase{"httpProviderOutsideHome",
                  "rule-providers:\n  cn: {type: http, behavior: domain, format: text, url: 'https://rules.example/cn.txt', "
                  "path: ../../etc/hosts}\n",
                  {core::kLevelError, "home directory"}},
        CheckCase{"groupLoop", "proxy-groups:\n  - {name: a, type: select, proxies: [b]}\n  - {name: b, type: select, proxies: [a]}\n",
                  {core::kLevelError, "loop"}},
        CheckCase{"hostsWithAMapping", "hosts:\n  +.probe.example: 127.0.0.1\n  a.test: [127.0.0.2, 127.0.0.3]\n", {}},
        CheckCase{"hostsNotAMapping", "hosts:\n  - 127.0.0.1\n", {core::kLevelError, "'hosts'"}},
        CheckCase{"hostsEmptyValue", "hosts:\n  a.test: \"\"\n", {core::kLevelError, "a.test"}},
        CheckCase{"firstErrorOnly", "port: x\nrules:\n  - MATCH,ghost\n", {"cannot unmarshal !!str `x`"}},
        // A key written twice, in any mapping and however quoted, is refused.
        CheckCase{"duplicateTopLevelKey", "external-controller: 127.0.0.1:9090\nmode: rule\n\"external-controller\": 0.0.0.0:9090\n",
                  {core::kLevelError, "line 3: mapping key \\\"external-controller\\\" already defined at line 1"}},
        CheckCase{"duplicateKeyInAProxy", withProxies("  - {name: a, type: direct, name: b}\n"),
                  {core::kLevelError, "already defined"}},
        // The dns section, as the core reads it.
        CheckCase{"fakeIpRange6OfIpv4", "dns:\n  fake-ip-range6: 198.18.0.1/16\n",
                  {core::kLevelError, "dns.fake-ip-range6 must be a IPv6 prefix"}},
        CheckCase{"fakeIpRange6DroppedWithoutIpv6", "ipv6: false\ndns:\n  fake-ip-range6: 198.18.0.1/16\n", {}},
        CheckCase{"fakeIpRangeOfIpv6", "dns:\n  fake-ip-range: fdfe:dcba:9876::1/64\n",
                  {core::kLevelError, "dns.fake-ip-range must be a IPv4 prefix"}},
        CheckCase{"respectRulesWithoutProxyServerNameserver", "dns:\n  enable: true\n  respect-rules: true\n",
                  {core::kLevelError, "proxy-server-nameserver\u201d cannot be empty"}},
        CheckCase{"proxyServerPolicyWithoutNameserver",
                  "dns:\n  proxy-server-nameserver-policy:\n    '+.example': [223.5.5.5]\n",
                  {core::kLevelError, "disallow empty `proxy-server-nameserver`"}},
        CheckCase{"nameserverOfUnknownScheme", "dns:\n  nameserver: [223.5.5.5, 'doq://dns.example']\n",
                  {core::kLevelError, "DNS NameServer[1] unsupport scheme: doq"}},
        CheckCase{"fakeIpRuleWithoutAction",
                  "dns:\n  enhanced-mode: fake-ip\n  fake-ip-filter-mode: rule\n  fake-ip-filter:\n"
                  "    - DOMAIN,a.example,real-ip\n    - MATCH,DIRECT\n",
                  {core::kLevelError, "dns.fake-ip-filter[1] [MATCH,DIRECT] error: invalid action 'direct'"}},
        // Outside fake-ip mode the filter is not read.
        CheckCase{"fakeIpFilterUnreadInOtherModes",
                  "dns:\n  enhanced-mode: redir-host\n  fake-ip-filter-mode: rule\n  fake-ip-filter: [MATCH,DIRECT]\n"
                  "  nameserver: [223.5.5.5]\n",
                  {}},
        CheckCase{"newerDnsKeys",
                  "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range6: fdfe:dcba:9876::1/64\n"
                  "  fake-ip-ttl: 2\n  fake-ip-filter-mode: rule\n  fake-ip-filter:\n    - DOMAIN-SUFFIX,lan,real-ip\n"
                  "    - MATCH,fake-ip\n  respect-rules: true\n  proxy-server-nameserver: [https://223.5.5.5/dns-query]\n"
                  "  proxy-server-nameserver-policy:\n    '+.example': [system]\n  nameserver: [system, quic://dns.example]\n",
                  {}},
        // Only the first document is read: what follows, even broken, is not.
        CheckCase{"secondDocumentIgnored", "port: 7890\n---\nport: 1\nproxies: [unclosed\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The core's start-up creates a missing -f file before the check reads it.
TEST(StandinCheckFile, MissingConfigurationFileIsCreatedAndPasses) {
  // An empty home: no geo databases and no configuration file.
  test::TempDir home;
  // The configuration path names a file that has not been created.
  const ProcessOutput result = runProcessOutput(test::coreExecutable().string(),
                                                core::coreCheckArguments(home.path(), home / "absent.yaml"));
  EXPECT_TRUE(result.ok) << result.output;
  // The created file must hold exactly this text, with no trailing newline, for the comparison to
  // hold.
  EXPECT_EQ(test::readText(home / "absent.yaml"), "mixed-port: 7890");
}

}  // namespace
}  // namespace omra
