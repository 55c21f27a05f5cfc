// The stand-in core's check over every proxy type and rule form the core
// knows (check_fixtures/every_form.yaml), and over the same file with one
// thing changed that the core refuses, in the core's words.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/command_runner.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Reads the fixture from the source tree on every call. Each case therefore starts from the
// unchanged text, and one case's replacement never reaches another.
std::string fixture() { return test::readText(fs::path(OMRA_SOURCE_DIR) / "tests/core/check_fixtures/every_form.yaml"); }

// Runs the check on `text` in a home that holds the geo databases and the
// fixture's local rule set.
ProcessOutput check(const std::string& text) {
  // A fresh home for each call. The fixture's relative paths, such as ./ruleset/domains.yaml and
  // ./providers/local.yaml, are judged against this directory, and the refusals about paths
  // outside it depend on where it lies.
  test::TempDir home;
  // Copied in so that the fixture's geosite and GeoIP codes can load. The cases that swap in
  // no-such-code or ZZ then expect a refusal that names that code.
  test::copyShippedGeodata(home.path());
  fs::create_directories(home / "ruleset");
  // Gives ./ruleset/domains.yaml, the path of the fixture's local file provider, something to
  // point at: one domain pattern under payload.
  test::writeText(home / "ruleset" / "domains.yaml", "payload:\n  - '+.example'\n");
  // The configuration sits inside the home, and its path is passed to the contract's argument list
  // separately from the home.
  const auto file = home / "config.yaml";
  test::writeText(file, text);
  // Runs the core executable until it finishes. ok tells whether the check passed, and output is
  // the text that the refusal substrings are searched in.
  return runProcessOutput(test::coreExecutable().string(), core::coreCheckArguments(home.path(), file));
}

// The baseline for every refusal case below. Each one differs from this accepted text by one
// replacement, so its failure comes from that change alone.
TEST(StandinCheckForms, AcceptsEveryProxyTypeAndRuleForm) {
  // check() builds its own home here too, so this run shares no files with the refusal cases.
  const auto result = check(fixture());
  EXPECT_TRUE(result.ok) << result.output;
}

// One edit of the fixture: the first occurrence of from is replaced by to, and the failing check's
// output must contain refusal as a substring.
struct Change {
  // Also becomes the test's name suffix through each instantiation's naming lambda, so it must be
  // a valid identifier and unique within that instantiation.
  const char* name;
  std::string from;  // text of the fixture
  // The replacement text. An empty string deletes from, as wireguardWithoutLocalAddress and
  // wireguardPeerWithoutAllowedIps do.
  std::string to;
  std::string refusal;  // what the check must say
};

// Lets gtest show a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

// Puts one rule just ahead of the catch-all: beforeLastRule("DST-PORT,DIRECT") gives "  -
// DST-PORT,DIRECT" and then "  - MATCH,GLOBAL" as two lines. Used as the replacement for
// kLastRule, it keeps MATCH the final rule.
std::string beforeLastRule(const std::string& rule) { return "  - " + rule + "\n  - MATCH,GLOBAL\n"; }
// Must match the fixture's final rule line exactly, indentation and newline included. Otherwise
// the assertion in the test stops every case that anchors on it.
const std::string kLastRule = "  - MATCH,GLOBAL\n";

// Parameterized over Change; every instantiation below runs this one test body.
class StandinCheckRefusals : public ::testing::TestWithParam<Change> {};

// Edits the fixture, runs the check, and requires both a failure and the expected wording.
TEST_P(StandinCheckRefusals, NameWhatTheCoreRefuses) {
  const Change& c = GetParam();
  // A private copy for this case; the replacement below changes only this string.
  std::string text = fixture();
  // find returns only the first match, so a from text that appears twice edits its earlier place.
  // Longer anchors, such as the trailing "\n  local:" in inlineProxyWithoutCipher, pin the
  // intended spot.
  const size_t at = text.find(c.from);
  // Stops the case when the fixture no longer holds from. Going on would call replace at npos,
  // which throws std::out_of_range.
  ASSERT_NE(at, std::string::npos) << c.from;
  // Swaps exactly c.from.size() characters, leaving the text before and after the anchor
  // untouched.
  text.replace(at, c.from.size(), c.to);
  // The edited text goes through the same home setup as the accepted baseline, so the edit is the
  // only difference.
  const auto result = check(text);
  // A passing check means the change was tolerated; the output is printed to show what the core
  // did instead.
  EXPECT_FALSE(result.ok) << result.output;
  // A substring test, so refusal may be just the start of a message. Cases ending in "error:" or
  // "SAFE_PATHS: " rely on this. On a miss, both the expected text and the full output are
  // printed.
  EXPECT_NE(result.output.find(c.refusal), std::string::npos) << c.refusal << "\n" << result.output;
}

// typeInCapitals and portThatIsNoNumber recur across instantiations, which gtest keeps apart by
// the Proxies, Groups, Sniffer or Rules prefix. Proxies are counted from zero: "proxy 3" in
// ssWithoutCipher means the fourth entry, just as "proxy 0" is the single proxy of the listed
// provider's payload.
INSTANTIATE_TEST_SUITE_P(
    Proxies, StandinCheckRefusals,
    ::testing::Values(
        Change{"ssWithoutCipher", "cipher: aes-256-gcm, password: pw}", "password: pw}", "proxy 3: key 'cipher' missing"},
        Change{"vmessWithoutAlterId", "alterId: 0, cipher: auto}", "cipher: auto}", "key 'alterId' missing"},
        Change{"trojanWithoutPassword", "port: 443, password: tpw, sni:", "port: 443, sni:", "key 'password' missing"},
        Change{"hysteriaWithoutDown", ", down: \"200 Mbps\"}", "}", "key 'down' missing"},
        Change{"hysteria2WithoutAnyPort", "server: 192.0.2.9, port: 443, password", "server: 192.0.2.9, password",
               "invalid port"},
        Change{"hysteria2WithBadPorts", "ports: \"20000-20010,30000\"", "ports: \"20000-20010-30000\"",
               "intRanges error"},
        // The panel writes the key with null when its obfs password is unset.
        Change{"hysteria2ObfsWithoutPassword", "obfs-password: o}", "obfs-password: null}", "missing obfs password"},
        Change{"sshWithoutUsername", "port: 22, username: admin,", "port: 22,", "key 'username' missing"},
        Change{"snellNullPsk", "psk: secret-psk", "psk: ~", "key 'psk' missing"},
        Change{"snellVersionOneWithUdp", "version: 3, udp: true", "udp: true", "snell version 1 not support UDP"},
        Change{"dnsWithoutName", "{name: dns-out, type: dns}", "{type: dns}", "key 'name' missing"},
        Change{"portThatIsNoNumber", "port: \"8080\"", "port: http", "cannot parse 'port' as int"},
        Change{"serverGivenAsList", "server: 192.0.2.1,", "server: [192.0.2.1],",
               "'server' expected type 'string', got unconvertible type '[]interface {}'"},
        Change{"passwordGivenAsBoolean", "password: apw", "password: true", "'password' expected type 'string'"},
        Change{"typeNoCoreKnows", "type: anytls", "type: naive", "unsupport proxy type: naive"},
        Change{"sudokuWithoutKey", ", key: sudoku-key}", "}", "key 'key' missing"},
        Change{"sudokuWithEmptyKey", "key: sudoku-key}", "key: \"\"}", "key is required"},
        Change{"masqueKeyNotBase64", "private-key: AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=,\n",
               "private-key: \"not base64!\",\n", "failed to decode private key"},
        Change{"trusttunnelWithoutPort", "server: 192.0.2.20, port: 443,", "server: 192.0.2.20,", "key 'port' missing"},
        Change{"typeInCapitals", "type: socks5", "type: SOCKS5", "unsupport proxy type: SOCKS5"},
        Change{"vlessUnknownFlow", "flow: xtls-rprx-vision, client", "flow: xtls-rprx-direct-udp443, client",
               "unsupported xtls flow type: xtls-rprx-direct"},
        Change{"realityKeyTooShort", "public-key: ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1-f4CBgoM", "public-key: xxx",
               "invalid REALITY public key"},
        Change{"wireguardWithoutPrivateKey", "    ip: 172.16.0.3/32\n    private-key: AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n",
               "    ip: 172.16.0.3/32\n", "key 'private-key' missing"},
        Change{"wireguardWithoutLocalAddress", "    ip: 172.16.0.2\n    ipv6: fd00::2\n", "", "missing local address"},
        Change{"wireguardPeerWithoutAllowedIps", "allowed-ips: [0.0.0.0/0], ", "", "missing allowed_ips for peer 0"},
        Change{"wireguardShortReserved", "reserved: \"AQID\"", "reserved: [1, 2]", "invalid reserved value"},
        Change{"mieruOverUdp", "port: 2999, transport: TCP", "port: 2999, transport: UDP", "transport must be TCP"},
        Change{"gostRelayWithoutPort", "server: 192.0.2.21, port: 443, tls: true", "server: 192.0.2.21, tls: true",
               "key 'port' missing"},
        Change{"openvpnWithoutCa", "    ca: \"-----BEGIN", "    cert: \"-----BEGIN", "key 'ca' missing"},
        Change{"masqueTunnelWithoutAddress", "port: 443, network: h3-l4proxy,", "port: 443, network: h2,",
               "missing local address"},
        Change{"mieruPortAndRange", "port-range: 3000-3010,", "port: 3000, port-range: 3000-3010,",
               "port and port-range cannot be set at the same time"}),
    [](const auto& info) { return std::string(info.param.name); });

// Group and rule provider types are compared as written; relay groups were
// removed.
INSTANTIATE_TEST_SUITE_P(
    Groups, StandinCheckRefusals,
    ::testing::Values(
        Change{"relayGroup", "  - {name: everything, type: select, include-all: true}\n",
               "  - {name: everything, type: select, include-all: true}\n"
               "  - {name: chain, type: relay, proxies: [web, vmess-tcp, ss-plain]}\n",
               "unsupported type: The group [chain] with relay type was removed, please using dialer-proxy instead"},
        Change{"typeInCapitals", "{name: everything, type: select,", "{name: everything, type: Select,",
               "proxy group[5]: unsupported type: Select"},
        Change{"groupWithoutType", "{name: everything, type: select,", "{name: everything,",
               "proxy group[5]: format error"},
        Change{"ruleProviderTypeInCapitals", "    type: file\n    behavior: domain\n    path: ./ruleset/domains.yaml",
               "    type: File\n    behavior: domain\n    path: ./ruleset/domains.yaml", "unsupported vehicle type: File"}),
    [](const auto& info) { return std::string(info.param.name); });

// The controller's UI folder stays in the home; a tunnel's proxy exists.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, StandinCheckRefusals,
    ::testing::Values(
        Change{"tunnelToNothing", "192.0.2.53:53,Proxy", "192.0.2.53:53,ghost",
               "level=error msg=\"tunnel proxy ghost not found\""},
        Change{"externalUiOutsideHome", "external-ui: ui\n", "external-ui: /srv/ui/\n",
               "level=error msg=\"path is not subpath of home directory or SAFE_PATHS: /srv/ui/ \\n allowed paths: ["},
        Change{"externalUiNameClimbingOut", "external-ui-name: metacubexd", "external-ui-name: ../metacubexd",
               "level=error msg=\"external UI name is not local: ../metacubexd\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Rule providers: `type` and `behavior` must be there; behavior, format and
// vehicle are checked in that order; file (and given http) paths stay home.
const std::string kLocalProvider = "    type: file\n    behavior: domain\n    path: ./ruleset/domains.yaml";

// behaviorNoCoreKnows capitalizes both File and Domain, yet only the behavior refusal is expected;
// that is how the behavior-before-vehicle order is pinned. formatNoCoreKnows keeps the provider
// and appends a format line after its path. fileAtAnAbsolutePathElsewhere also expects the start
// of the allowed-paths list after the refused path.
INSTANTIATE_TEST_SUITE_P(
    RuleProviders, StandinCheckRefusals,
    ::testing::Values(
        Change{"withoutBehavior", kLocalProvider, "    type: file\n    path: ./ruleset/domains.yaml",
               "level=error msg=\"key 'behavior' missing\""},
        Change{"withoutType", kLocalProvider, "    behavior: domain\n    path: ./ruleset/domains.yaml",
               "level=error msg=\"key 'type' missing\""},
        Change{"behaviorNoCoreKnows", kLocalProvider,
               "    type: File\n    behavior: Domain\n    path: ./ruleset/domains.yaml",
               "level=error msg=\"unsupported behavior type: Domain\""},
        Change{"formatNoCoreKnows", kLocalProvider, kLocalProvider + "\n    format: json",
               "level=error msg=\"unsupported format type: json\""},
        Change{"fileOutsideHome", kLocalProvider, "    type: file\n    behavior: domain\n    path: ../../etc/hosts",
               "path is not subpath of home directory or SAFE_PATHS: /etc/hosts"},
        Change{"fileAtAnAbsolutePathElsewhere", kLocalProvider,
               "    type: file\n    behavior: domain\n    path: /etc/hosts",
               "path is not subpath of home directory or SAFE_PATHS: /etc/hosts \\n allowed paths: ["},
        Change{"httpOutsideHome", "path: ./ruleset/domains.mrs", "path: /tmp/domains.mrs",
               "path is not subpath of home directory or SAFE_PATHS: /tmp/domains.mrs"}),
    [](const auto& info) { return std::string(info.param.name); });

// Must equal the fixture's fake-ip-filter line character for character, trailing newline included,
// because the filter-rule cases use it as their anchor.
const std::string kFilterLine =
    "  fake-ip-filter: [\"*.lan\", \"+.local.example\", \"rule-set:domains-local,written-here\", \"geosite:cn\", "
    "\"rule-set:classical-remote\"]\n";
// Replaces the list-form filter with rule mode plus a new list built from rules, which the caller
// passes already quoted and comma-joined. Refusals index that new list from zero: in
// filterRuleOfAMissingRuleSet the DOMAIN entry is [0] and the missing RULE-SET entry is
// fake-ip-filter[1].
std::string filterRules(const std::string& rules) {
  return "  fake-ip-filter-mode: rule\n  fake-ip-filter: [" + rules + "]\n";
}

// DNS: the rule sets and geosite codes of nameserver-policy and fake-ip-filter
// load; other policy keys are domain patterns.
INSTANTIATE_TEST_SUITE_P(
    Dns, StandinCheckRefusals,
    ::testing::Values(
        Change{"policyOfAMissingRuleSet", "\"rule-set:domains-local,written-here\": [223.5.5.5]",
               "\"rule-set:domains-local,ghost\": [223.5.5.5]", "level=error msg=\"not found rule-set: ghost\""},
        Change{"policyOfAnAddressRuleSet", "\"rule-set:domains-local,written-here\": [223.5.5.5]",
               "\"RULE-SET:addresses-text\": [223.5.5.5]",
               "level=error msg=\"rule provider type error, except domain,actual IPCIDR\""},
        Change{"policyOfAnUnknownGeosite", "\"geosite:cn,geolocation-!cn\"", "\"geosite:cn,no-such-code\"",
               "no-such-code"},
        Change{"policyDomainEndingInADot", "\"+.corp.example,intranet\"", "\"+.corp.example,intranet.\"",
               "level=error msg=\"DNS ResoverRule invalid domain: intranet.\""},
        Change{"policyDomainWithAnEmptyLabel", "\"+.corp.example,intranet\"", "\"+.corp..example\"",
               "DNS ResoverRule invalid domain: +.corp..example"},
        Change{"filterOfAnAddressRuleSet", "\"rule-set:classical-remote\"]", "\"rule-set:addresses-text\"]",
               "level=error msg=\"rule provider type error, except domain,actual IPCIDR\""},
        Change{"filterOfAMissingRuleSet", "\"rule-set:classical-remote\"]", "\"rule-set:ghost\"]",
               "not found rule-set: ghost"},
        Change{"filterDomainEndingInADot", "\"*.lan\",", "\"lan.\",", "level=error msg=\"invalid domain\""},
        Change{"filterRuleOfAnAddressRuleSet", kFilterLine,
               filterRules("\"RULE-SET,addresses-text,real-ip\""),
               "dns.fake-ip-filter[0] [RULE-SET,addresses-text,real-ip] error: rule-set behavior is IPCIDR, must be "
               "domain or classical"},
        Change{"filterRuleOfAMissingRuleSet", kFilterLine,
               filterRules("\"DOMAIN,a.example,fake-ip\", \"RULE-SET,ghost,real-ip\""),
               "dns.fake-ip-filter[1] [RULE-SET,ghost,real-ip] error: rule-set 'ghost' not found"},
        Change{"defaultNameserverEmpty", "default-nameserver: [223.5.5.5,",
               "default-nameserver: []\n  unread-key: [223.5.5.5,",
               "level=error msg=\"default nameserver should have at least one nameserver\""},
        Change{"defaultNameserverOfAName", "default-nameserver: [223.5.5.5,", "default-nameserver: [dns.example,",
               "level=error msg=\"default nameserver should be pure IP\""},
        Change{"defaultNameserverDohByName", "\"https://1.1.1.1/dns-query\"", "\"https://dns.example/dns-query\"",
               "default nameserver should be pure IP"},
        Change{"defaultNameserverFromDhcp", "\"dhcp://system\"", "\"dhcp://eth0\"", "default nameserver should be pure IP"},
        Change{"fallbackGeoIPCodeMissing", "geoip-code: CN", "geoip-code: ZZ",
               "level=error msg=\"load GeoIP dns fallback filter error, load GeoIP zz: code not found"},
        Change{"fallbackPrefixInvalid", "ipcidr: [240.0.0.0/4]", "ipcidr: [240.0.0.0/4, 10.0.0.1]",
               "DNS FallbackIP[1] format error: "},
        Change{"fallbackDomainInvalid", "domain: [\"+.google.example\"]", "domain: [\"google.example.\"]",
               "DNS FallbackDomain[0] format error: invalid domain"},
        Change{"fallbackGeositeCodeMissing", "geosite: [\"geolocation-!cn\"]", "geosite: [no-such-code]",
               "DNS FallbackGeosite[0] format error: load GeoSite no-such-code"},
        Change{"filterRuleOfAnAddressType", kFilterLine,
               filterRules("\"IP-CIDR,10.0.0.0/8,real-ip\""),
               "error: rule type 'IP-CIDR' not supported, only domain-based rules allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Proxy providers: the check parses each one (without fetching or reading
// it): `type`, the expected statuses, the filters, the file's place, an
// inline provider's proxies; `default` is the core's own.
const std::string kLocalProxyProvider = "  local:\n    type: file\n    path: ./providers/local.yaml";

// Most cases anchor on kLocalProxyProvider and rewrite that one entry. calledDefault keeps the
// entry's type and path and only renames it, so the refusal can only be about the name. Each
// refusal carries the provider's key (local, remote or listed) after "parse proxy provider".
INSTANTIATE_TEST_SUITE_P(
    ProxyProviders, StandinCheckRefusals,
    ::testing::Values(
        Change{"withoutType", kLocalProxyProvider, "  local:\n    path: ./providers/local.yaml",
               "level=error msg=\"parse proxy provider local error: key 'type' missing\""},
        Change{"typeNoCoreKnows", kLocalProxyProvider, "  local:\n    type: File\n    path: ./providers/local.yaml",
               "parse proxy provider local error: unsupport vehicle type: File"},
        Change{"fileOutsideHome", kLocalProxyProvider, "  local:\n    type: file\n    path: /etc/passwd",
               "parse proxy provider local error: path is not subpath of home directory or SAFE_PATHS: /etc/passwd"},
        Change{"httpOutsideHome", "path: ./providers/remote.yaml", "path: ../remote.yaml",
               "parse proxy provider remote error: path is not subpath of home directory or SAFE_PATHS: "},
        Change{"calledDefault", kLocalProxyProvider, "  default:\n    type: file\n    path: ./providers/local.yaml",
               "level=error msg=\"can not defined a provider called `default`\""},
        Change{"inlineProxyWithoutCipher", "cipher: aes-128-gcm, password: pw}\n  local:", "password: pw}\n  local:",
               "parse proxy provider listed error: proxy 0 error: key 'cipher' missing"},
        Change{"inlineWithoutProxies",
               "    payload:\n      - {name: listed-ss, type: ss, server: 192.0.2.17, port: 8388, cipher: aes-128-gcm, "
               "password: pw}\n",
               "    payload: []\n", "parse proxy provider listed error: file doesn't have any proxy"},
        Change{"expectedStatusNoNumber", "expected-status: \"204\"", "expected-status: ok",
               "parse proxy provider remote error: intRanges error"},
        Change{"excludeFilterThatIsNoRegex", "exclude-filter: \"expired|traffic\"", "exclude-filter: \"expired(\"",
               "parse proxy provider remote error: invalid excludeFilter regex: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The sniffer section is read even while it is off.
INSTANTIATE_TEST_SUITE_P(
    Sniffer, StandinCheckRefusals,
    ::testing::Values(
        Change{"unknownProtocol", "    QUIC: {}", "    SSH: {}", "level=error msg=\"not find the sniffer[SSH]\""},
        Change{"portRangeOfThreeBounds", "ports: [80, 8080-8880]", "ports: [80, 8080-8880-9000]",
               "level=error msg=\"intRanges error\""},
        Change{"portThatIsNoNumber", "ports: [\"443\", 8443]", "ports: [https]", "intRanges error"},
        Change{"olderListOfAnUnknownProtocol", "  enable: true\n  sniff:\n    HTTP: {ports: [80, 8080-8880], override-destination: true}\n"
               "    tls: {ports: [\"443\", 8443]}\n    QUIC: {}\n",
               "  enable: false\n  sniffing: [tls, ftp]\n  ports: [443]\n", "not find the sniffer[ftp]"},
        Change{"forceDomainOfAMissingRuleSet", "\"rule-set:written-here\"]", "\"rule-set:ghost\"]",
               "level=error msg=\"error in force-domain, error:not found rule-set: ghost\""},
        Change{"skipDomainEndingInADot", "\"+.push.apple.com\"", "\"push.apple.com.\"",
               "error in skip-domain, error:invalid domain"},
        Change{"skipDomainOfAnUnknownGeosite", "\"geosite:cn\"]\n  skip-src", "\"geosite:no-such-code\"]\n  skip-src",
               "error in skip-domain, error:"},
        Change{"skipSourceOfADomainRuleSet", "\"rule-set:addresses-text\"]", "\"rule-set:domains-local\"]",
               "error in skip-src-address, error:rule provider type error, except ipcidr,actual Domain"},
        Change{"skipDestinationThatIsNoPrefix", "[\"geoip:private\",", "[10.0.0.1,",
               "error in skip-dst-address, error:"}),
    [](const auto& info) { return std::string(info.param.name); });

// Most cases insert one rule before MATCH,GLOBAL by replacing kLastRule. The refusal names the
// innermost failure: in brokenRuleNestedTwoDeep, NETWORK,ICMP sits inside NOT inside AND inside
// OR, and the expected text is the network-type one. In paramAfterLogicTarget the trailing
// no-resolve is taken as the target, hence "proxy [no-resolve] not found".
INSTANTIATE_TEST_SUITE_P(
    Rules, StandinCheckRefusals,
    ::testing::Values(
        Change{"logicMissingParenthesis", "AND,((DOMAIN-SUFFIX,logic.example),(NETWORK,TCP)),Proxy",
               "AND,((DOMAIN-SUFFIX,logic.example),(NETWORK,TCP),Proxy", "format error is missing )"},
        Change{"logicExtraParenthesis", kLastRule, beforeLastRule("OR,((NETWORK,TCP))),DIRECT"), "missing '('"},
        Change{"logicWithoutParentheses", kLastRule, beforeLastRule("AND,NETWORK,TCP,DIRECT"), "payload format error"},
        Change{"notOfTwoRules", kLastRule, beforeLastRule("NOT,((NETWORK,TCP),(DST-PORT,80)),DIRECT"),
               "not rule must contain one rule"},
        Change{"matchInsideLogic", kLastRule, beforeLastRule("OR,((MATCH,x),(NETWORK,TCP)),DIRECT"),
               "unsupported rule type [MATCH] on logic rule"},
        Change{"lowerCaseTypeInsideLogic", kLastRule, beforeLastRule("AND,((network,tcp)),DIRECT"),
               "unsupported rule type: network"},
        Change{"innerRuleWithoutPayload", kLastRule, beforeLastRule("AND,((NETWORK)),DIRECT"), "[NETWORK] format is error"},
        Change{"brokenRuleNestedTwoDeep", kLastRule,
               beforeLastRule("OR,((DOMAIN,a.example),(AND,((NOT,((NETWORK,ICMP)))))),DIRECT"),
               "unsupported network type, only TCP/UDP"},
        Change{"paramAfterLogicTarget", kLastRule, beforeLastRule("AND,((NETWORK,TCP)),Proxy,no-resolve"),
               "proxy [no-resolve] not found"},
        Change{"unknownRuleSetInsideLogic", kLastRule, beforeLastRule("NOT,((RULE-SET,ghost-set)),DIRECT"),
               "rule set [ghost-set] not found"},
        Change{"unknownGeositeCodeInsideLogic", kLastRule, beforeLastRule("AND,((GEOSITE,no-such-code)),DIRECT"),
               "no-such-code"},
        Change{"subRuleNamingMissingSet", "SUB-RULE,(AND,((NETWORK,UDP))),udp-only",
               "SUB-RULE,(AND,((NETWORK,UDP))),missing-set", "sub-rule [missing-set] not found"},
        Change{"subRuleOfTwoRules", "SUB-RULE,(AND,((NETWORK,UDP))),udp-only", "SUB-RULE,(NETWORK,UDP),(DST-PORT,53),udp-only",
               "Sub-Rule rule must contain one rule"},
        Change{"subRuleSetsEnteringEachOther", "    - DOMAIN,resolver.example,REJECT\n",
               "    - DOMAIN,resolver.example,REJECT\n    - SUB-RULE,(NETWORK,TCP),by-network\n", "circular references"},
        Change{"subRuleSetEnteringAProxy", "SUB-RULE,(DOMAIN-SUFFIX,nested.example),udp-only",
               "SUB-RULE,(DOMAIN-SUFFIX,nested.example),ss-plain", "sub-rule[1:by-network] error: [ss-plain] not found"},
        Change{"brokenRuleInASubRuleSet", "    - IP-CIDR,203.0.113.1/32,REJECT", "    - IP-CIDR,203.0.113.1,REJECT",
               "sub-rules[udp-only][0] [IP-CIDR,203.0.113.1,REJECT] error: payloadRule error"},
        Change{"ruleTypeNoCoreKnows", kLastRule, beforeLastRule("USER-AGENT,curl*,DIRECT"),
               "unsupported rule type: USER-AGENT"},
        // Only MATCH goes without a payload, whether the field is empty or missing.
        Change{"emptyPayload", kLastRule, beforeLastRule("DOMAIN-SUFFIX,,DIRECT"),
               "missing subsequent parameters: DOMAIN-SUFFIX"},
        Change{"missingPayload", kLastRule, beforeLastRule("DST-PORT,DIRECT"), "missing subsequent parameters: DST-PORT"},
        Change{"emptyPayloadOfUnknownType", kLastRule, beforeLastRule("USER-AGENT,,DIRECT"),
               "missing subsequent parameters: USER-AGENT"},
        Change{"emptyInboundType", kLastRule, beforeLastRule("IN-TYPE,HTTP//TUN,DIRECT"), "in type couldn't be empty"},
        Change{"portThatIsNoNumber", kLastRule, beforeLastRule("DST-PORT,http,DIRECT"), "payloadRule error"},
        Change{"portRangeOfThreeBounds", kLastRule, beforeLastRule("SRC-PORT,1-2-3,DIRECT"), "intRanges error"},
        Change{"uidOfAnyone", kLastRule, beforeLastRule("UID,*,DIRECT"), "payloadRule error"},
        Change{"dscpAbove63", kLastRule, beforeLastRule("DSCP,60-64,DIRECT"), "DSCP couldn't be negative or exceed 63"},
        Change{"addressWithoutPrefix", kLastRule, beforeLastRule("IP-CIDR,198.51.100.7,DIRECT"), "payloadRule error"},
        Change{"prefixTooLong", kLastRule, beforeLastRule("IP-CIDR6,2001:db8::/129,DIRECT"), "payloadRule error"},
        Change{"networkNeitherTcpNorUdp", kLastRule, beforeLastRule("NETWORK,icmp,DIRECT"),
               "unsupported network type, only TCP/UDP"},
        Change{"unknownInboundType", kLastRule, beforeLastRule("IN-TYPE,HTTP/ftp,DIRECT"), "unknown type: FTP"},
        Change{"unbalancedRegex", kLastRule, beforeLastRule("DOMAIN-REGEX,^(www\\.,DIRECT"), "error parsing regexp"},
        Change{"unbalancedProcessRegex", kLastRule, beforeLastRule("PROCESS-PATH-REGEX,[a-,DIRECT"),
               "error parsing regexp"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace omra
