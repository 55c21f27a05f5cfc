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

struct CheckCase {
  const char* name;
  std::string config;
  std::vector<std::string> expected;  // texts the output must hold; empty = accepted
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class StandinCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(StandinCheck, AcceptsOrRefusesAsTheContractSays) {
  const CheckCase& c = GetParam();
  test::TempDir home;
  test::copyShippedGeodata(home.path());
  std::filesystem::create_directories(home / "ruleset");
  test::writeText(home / "ruleset" / "good.mrs", std::string("\x28\xb5\x2f\xfd", 4) + "payload");
  test::writeText(home / "ruleset" / "bad.mrs", "not zstd at all");
  const auto file = home / "candidate.yaml";
  test::writeText(file, c.config);
  const ProcessOutput result =
      runProcessOutput(test::coreExecutable().string(), core::coreCheckArguments(home.path(), file));
  if (c.expected.empty()) {
    EXPECT_TRUE(result.ok) << result.output;
    return;
  }
  EXPECT_FALSE(result.ok) << result.output;
  for (const auto& text : c.expected) EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
}

std::string withProxies(const std::string& proxies, const std::string& rest = "") {
  return "port: 7890\nproxies:\n" + proxies + rest;
}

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
                  {core::kLevelFatal, std::string(core::kYamlLinePrefix) + "4:"}},
        CheckCase{"unclosedFlow", "mode: rule\nproxy-groups:\n  - {name: a, type: select, proxies: [x, y}\n",
                  {core::kLevelFatal, core::kYamlLinePrefix}},
        CheckCase{"nonNumericPort", "port: abc\n", {core::kLevelError, "'port'"}},
        CheckCase{"quotedSocksPort", "socks-port: \"7891\"\n", {core::kLevelError, "'socks-port'"}},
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
        CheckCase{"fileProviderOutsideHome",
                  "rule-providers:\n  cn: {type: file, behavior: domain, format: text, path: ../../etc/hosts}\n",
                  {}},
        CheckCase{"httpProviderOutsideHome",
                  "rule-providers:\n  cn: {type: http, behavior: domain, format: text, url: 'https://rules.example/cn.txt', "
                  "path: ../../etc/hosts}\n",
                  {core::kLevelError, "home directory"}},
        CheckCase{"groupLoop", "proxy-groups:\n  - {name: a, type: select, proxies: [b]}\n  - {name: b, type: select, proxies: [a]}\n",
                  {core::kLevelError, "loop"}},
        CheckCase{"hostsWithAMapping", "hosts:\n  +.probe.example: 127.0.0.1\n  a.test: [127.0.0.2, 127.0.0.3]\n", {}},
        CheckCase{"hostsNotAMapping", "hosts:\n  - 127.0.0.1\n", {core::kLevelError, "'hosts'"}},
        CheckCase{"hostsEmptyValue", "hosts:\n  a.test: \"\"\n", {core::kLevelError, "a.test"}},
        CheckCase{"everyErrorIsReported", "port: x\nrules:\n  - MATCH,ghost\n",
                  {"'port'", "ghost"}},
        // A key written twice, in any mapping and however quoted, is refused.
        CheckCase{"duplicateTopLevelKey", "external-controller: 127.0.0.1:9090\nmode: rule\n\"external-controller\": 0.0.0.0:9090\n",
                  {core::kLevelFatal, "line 3: mapping key \\\"external-controller\\\" already defined at line 1"}},
        CheckCase{"duplicateKeyInAProxy", withProxies("  - {name: a, type: direct, name: b}\n"),
                  {core::kLevelFatal, "already defined"}},
        // Only the first document is read: what follows, even broken, is not.
        CheckCase{"secondDocumentIgnored", "port: 7890\n---\nport: 1\nproxies: [unclosed\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandinCheckFile, MissingConfigurationFileIsFatal) {
  test::TempDir home;
  const ProcessOutput result = runProcessOutput(test::coreExecutable().string(),
                                                core::coreCheckArguments(home.path(), home / "absent.yaml"));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.output.find(core::kLevelFatal), std::string::npos);
}

}  // namespace
}  // namespace omra
