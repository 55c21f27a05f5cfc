/*
 * Normalizes subscription YAML as plain text on two roads. The server-managed road is taken when
 * the probe finds every required feature; otherwise the text goes down the local fallback road.
 * Each golden input is normalized and compared byte for byte with its expected file, along with
 * the exact log lines. The same inputs are then checked for line-ending independence and, when the
 * core binary exists, passed through the core's own configuration test in a temporary home. The
 * remaining tests use literal YAML to cover the probe, relay-group refusal, tun rewriting, the
 * local overlay, document-end markers, primary group choice and group members.
 */
#include "config/subscription_normalization.h"

#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "base/error.h"
#include "config/yaml_lines.h"
#include "core_reader.h"
#include "support/core_example_config.h"
#include "support/memory_log.h"
#include "support/process_runner.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Golden inputs and expected outputs are read by absolute path under the source tree, so the tests
// do not depend on the working directory.
const fs::path kGolden = fs::path(OMRA_SOURCE_DIR) / "tests/config/golden";

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". The caller strips every CR first; an
// existing CR LF pair would otherwise become CR CR LF.
std::string toCrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One golden run: the input and expected file names under kGolden, the arguments given to
// normalizedConfigText, and the log lines that call must emit, in order.
struct GoldenCase {
  std::string input;
  std::string expected;
  bool tun;
  std::optional<std::string> modeOverride;
  NormalizationSettings settings;
  std::vector<std::string> log;
};

// Built once on first call. The first case takes the server road with tun on and a global mode
// override. The second takes the fallback road, where the probe must log five missing features
// before the source line.
const std::vector<GoldenCase>& goldenCases() {
  static const std::vector<GoldenCase> cases = {
      {"server_managed_subscription.yaml", "server_managed_expected.yaml", true, "global", {"rule", "Proxy", ""},
       {"native.config.source: xboard-mihomo2026"}},
      {"fallback_subscription.yaml", "fallback_expected.yaml", false, std::nullopt, {"rule", "SELECT", ""},
       {"native.config.profileProbe.missing: tun,sniffer,rule-providers,mrs,geo-auto-update",
        "native.config.source: local-fallback"}},
  };
  return cases;
}

// Reads the golden input and normalizes it with the case's own flags; log collects the messages
// for the caller to check.
std::string normalizedGolden(const GoldenCase& c, test::MemoryLog& log) {
  return normalizedConfigText(test::readText(kGolden / c.input), c.tun, c.modeOverride, c.settings, log);
}

TEST(SubscriptionNormalization, GoldenSubscriptions) {
  for (const auto& c : goldenCases()) {
    test::MemoryLog log;
    const auto output = normalizedGolden(c, log);
    EXPECT_EQ(log.messages(), c.log) << c.input;
    const auto expectedFile = kGolden / c.expected;
    // A missing expected file reads as empty text, so a new case fails with its output saved
    // instead of throwing.
    const std::string expected = fs::exists(expectedFile) ? test::readText(expectedFile) : std::string();
    EXPECT_EQ(output, expected) << c.input;
    // On a mismatch the real output is saved in the working directory as actual-<expected name>,
    // ready to diff against the golden file.
    if (output != expected) {
      const auto actual = fs::current_path() / ("actual-" + c.expected);
      test::writeText(actual, output);
      ADD_FAILURE() << "output written to " << actual;
    }
  }
}

// Stripping every CR gives an LF baseline. Putting a CR back before each LF must give the same
// output, and the LF output itself must hold no CR.
TEST(SubscriptionNormalization, CrLfAndLfNormalizeAlike) {
  for (const auto& c : goldenCases()) {
    const std::string text = test::readText(kGolden / c.input);
    std::string lf;
    for (const char ch : text) {
      if (ch != '\r') lf += ch;
    }
    test::MemoryLog log;
    const auto fromLf = normalizedConfigText(lf, c.tun, c.modeOverride, c.settings, log);
    // Both calls share one log, and its messages are not checked here.
    const auto fromCrLf = normalizedConfigText(toCrLf(lf), c.tun, c.modeOverride, c.settings, log);
    EXPECT_EQ(fromCrLf, fromLf) << c.input;
    EXPECT_EQ(fromLf.find('\r'), std::string::npos);
  }
}

// The core must accept both outputs. Rule-set files named by file providers
// are placeholders that start like a Zstandard frame.
TEST(SubscriptionNormalization, CoreAcceptsGoldenOutputs) {
  const auto core = test::bundlePath("resources/libs/linux/clash.mihomo");
  // Without the built core binary the test is skipped, not failed.
  if (!fs::exists(core)) GTEST_SKIP() << "stand-in core not built: " << core;
  for (const auto& c : goldenCases()) {
    test::TempDir home;
    fs::create_directories(home / "ruleset");
    // Every rule-set file the golden outputs name must exist under home/ruleset for the core's
    // check to pass; each one gets a fixed four-byte header followed by text.
    for (const auto* file : {"private.mrs", "cn.mrs", "category-ads-all.mrs", "category-ai-!cn.mrs", "openai.mrs",
                             "anthropic.mrs", "google-gemini.mrs", "xai.mrs", "perplexity.mrs", "cursor.mrs",
                             "github-copilot.mrs", "deepseek.mrs", "google.mrs", "apple.mrs", "microsoft.mrs",
                             "github.mrs"}) {
      test::writeText(home.path() / "ruleset" / file, std::string("\x28\xB5\x2F\xFD", 4) + "placeholder");
    }
    // The shipped geodata is copied into the same home that -d hands to the core.
    test::copyShippedGeodata(home.path());
    test::MemoryLog log;
    test::writeText(home / "config.yaml", normalizedGolden(c, log));
    // -t runs the core's configuration test; -d sets the home that ./ruleset paths resolve
    // against, and -f names the file.
    const auto result = test::runProgram({core, "-t", "-d", home.path().string(), "-f", (home / "config.yaml").string()}, "");
    EXPECT_EQ(result.status, 0) << c.input << "\n" << result.out << result.err;
  }
}

TEST(SubscriptionNormalization, ProbeListsMissingFeaturesInOrder) {
  // Empty text lacks all seven features, listed in a fixed order. A bare tun:, dns: or rules: key
  // counts as present, and an mrs provider covers both rule-providers and mrs.
  EXPECT_EQ(missingServerManagedProfileFeatures(""),
            (std::vector<std::string>{"tun", "sniffer", "dns", "rule-providers", "rules", "mrs", "geo-auto-update"}));
  EXPECT_EQ(missingServerManagedProfileFeatures("tun:\ndns:\nrule-providers:\n  a:\n    format: mrs\nrules:\n"),
            (std::vector<std::string>{"sniffer", "geo-auto-update"}));
  EXPECT_TRUE(isServerManagedMihomo2026Config(
      "tun: {}\nsniffer:\ndns:\nrule-providers:\n  a: {format: mrs}\nrules: []\ngeo-auto-update: true"));
  // The server-managed check needs every feature, so a yaml-format provider alone makes it fail.
  EXPECT_FALSE(isServerManagedMihomo2026Config(
      "tun: {}\nsniffer:\ndns:\nrule-providers:\n  a: {format: yaml}\nrules: []\ngeo-auto-update: true"));
}

TEST(SubscriptionNormalization, ProbeLogsMissingWordsAndTakesFallback) {
  test::MemoryLog log;
  // The text lacks only sniffer and geo-auto-update, which sends it down the fallback road. The
  // fallback sets the requested direct mode and writes the rule back as a double-quoted item.
  const auto out = normalizedConfigText(
      "tun:\n  enable: true\ndns:\n  enable: true\nrule-providers:\n  a:\n    format: mrs\nrules:\n  - MATCH,DIRECT\n",
      false, std::nullopt, {"direct", "", ""}, log);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"native.config.profileProbe.missing: sniffer,geo-auto-update",
                                                      "native.config.source: local-fallback"}));
  EXPECT_NE(out.find("\nmode: direct\n"), std::string::npos);
  EXPECT_NE(out.find("  - \"MATCH,DIRECT\"\n"), std::string::npos);
}

// Holds every probed feature except tun, so prefixing any tun section gives a server-managed text.
// The server road rewrites its geo-auto-update: true to false.
const std::string kServerBase =
    "sniffer:\n  enable: true\ndns:\n  enable: true\nrule-providers:\n  a:\n    type: file\n    format: mrs\n"
    "    path: ./ruleset/a.mrs\nrules:\n  - MATCH,DIRECT\ngeo-auto-update: true\n";

// The core no longer has relay groups and refuses a configuration that holds
// one: the subscription is refused here, on either road, with the group's
// name and the reason, before the core is asked.
TEST(SubscriptionNormalization, RelayGroupsAreRefusedWithTheirName) {
  struct Case {
    const char* name;
    std::string text;
    // Empty means the text must normalize without throwing.
    std::optional<std::string> refusedGroup;
  };
  const std::string proxies = "proxies:\n  - {name: a, type: direct}\n  - {name: b, type: direct}\n";
  // The first text has every server feature and the second has none. The second also hides the
  // type in single quotes with a trailing comment, in block style, under a quoted name with a
  // space.
  const std::vector<Case> cases = {
      {"flowOnServerRoad", kServerBase + proxies + "proxy-groups:\n  - {name: Chain, type: relay, proxies: [a, b]}\n",
       "Chain"},
      {"blockOnFallbackRoad",
       proxies + "proxy-groups:\n  - name: Pick\n    type: select\n    proxies: [a]\n  - name: \"链 路\"\n"
                 "    type: 'relay'   # chained\n    proxies:\n      - a\n      - b\n",
       "链 路"},
      // Only the exact word is the removed type; other spellings are the
      // core's own refusal of an unknown type.
      {"otherSpelling", proxies + "proxy-groups:\n  - {name: Chain, type: Relay, proxies: [a, b]}\n", std::nullopt},
      {"relayAsAName", proxies + "proxy-groups:\n  - {name: relay, type: select, proxies: [a]}\n", std::nullopt},
      {"relayInsideAProxy",
       "proxies:\n  - name: a\n    type: ss\n    plugin-opts: {type: relay}\nproxy-groups:\n"
       "  - {name: P, type: select, proxies: [a]}\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryLog log;
    if (!c.refusedGroup) {
      // Accepted cases only have to not throw; what the core later says about them is not checked
      // here.
      EXPECT_NO_THROW(normalizedConfigText(c.text, false, std::nullopt, {"rule", "", ""}, log));
      continue;
    }
    try {
      normalizedConfigText(c.text, false, std::nullopt, {"rule", "", ""}, log);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 40);
      // rfind(..., 0) == 0 is a prefix test: the description must start with the quoted group
      // name.
      EXPECT_EQ(e.description().rfind("subscription uses a removed relay group: \"" + *c.refusedGroup + "\"", 0), 0u)
          << e.description();
      EXPECT_NE(e.description().find("dialer-proxy"), std::string::npos) << e.description();
      // Asserted first so back() is never called on an empty list.
      ASSERT_FALSE(log.messages().empty());
      EXPECT_EQ(log.messages().back().rfind("native.config.refused: ", 0), 0u);
    }
  }
}

// Whatever form tun takes (block, block with a comment, flow map with or without enable), the
// server road sets enable to the tun flag in place at the start of the output. The other keys are
// kept.
TEST(SubscriptionNormalization, ServerRoadSetsTunInEveryForm) {
  struct Case {
    std::string name;
    std::string tun;
    std::string expected;  // the tun part of the output
  };
  const std::vector<Case> cases = {
      {"block", "tun:\n  enable: false\n  stack: system\n", "tun:\n  enable: true\n  stack: system\n"},
      {"block with comment", "tun: # managed\n  stack: system\n", "tun:\n  enable: true\n  stack: system\n"},
      {"flow map", "tun: {enable: false, stack: system}\n", "tun: {enable: true, stack: system}\n"},
      {"flow map without enable", "tun: {stack: system}\n", "tun: {enable: true, stack: system}\n"},
  };
  for (const auto& c : cases) {
    const auto out = normalizedServerManagedConfigText(c.tun + kServerBase, true, "rule");
    EXPECT_TRUE(out.starts_with(c.expected)) << c.name << "\n" << out;
    // No "\ntun:" means the only tun section is the one at offset 0.
    EXPECT_EQ(out.find("\ntun:"), std::string::npos) << c.name << ": no second tun section\n" << out;
  }
  // A null value is replaced by a full section.
  const auto out = normalizedServerManagedConfigText("tun: ~\n" + kServerBase, false, "rule");
  EXPECT_EQ(out.find("tun: ~"), std::string::npos);
  EXPECT_NE(out.find("\ntun:\n  enable: false\n  stack: mixed\n"), std::string::npos);
}

TEST(SubscriptionNormalization, ServerRoadDropsLocalKeysAndAddsOverlay) {
  // The subscription's mixed-port, controller address and secret vanish. tun keeps its gvisor
  // stack but gets enable false. The overlay appended last sets fixed local ports, a loopback
  // controller with the given secret, CORS, LAN off and the mode, with no trailing newline.
  const auto out = normalizedServerManagedConfigText(
      "mixed-port: 7890\nexternal-controller: 0.0.0.0:9090\nsecret: x\ntun:\n  stack: gvisor\n" + kServerBase, false,
      "global", "9fbe2ffdb6bf8ba1");
  EXPECT_EQ(out.find("mixed-port"), std::string::npos);
  EXPECT_EQ(out.find("0.0.0.0:9090"), std::string::npos);
  EXPECT_EQ(out.find("secret: x"), std::string::npos);
  EXPECT_NE(out.find("tun:\n  enable: false\n  stack: gvisor\n"), std::string::npos);
  EXPECT_NE(out.find("geo-auto-update: false\n"), std::string::npos);
  // The controller demands the installation's secret and answers no web page.
  EXPECT_TRUE(out.ends_with("\nport: 34210\nsocks-port: 34211\nexternal-controller: 127.0.0.1:34212\n"
                            "secret: \"9fbe2ffdb6bf8ba1\"\n"
                            "external-controller-cors:\n  allow-origins:\n    - vezevure://app\n"
                            "  allow-private-network: false\n"
                            "allow-lan: false\nbind-address: 127.0.0.1\nmode: global"));
}

TEST(SubscriptionNormalization, LocalContentStaysInsideTheDocument) {
  // A `...` document-end line bounds the output, and anything after it is dropped.
  const std::string fallbackInput = "proxies:\n  - {name: A, type: direct}\nproxy-groups:\n  - name: G\n"
                                    "    type: select\n    proxies: [A]\n...\n# trailing notes\n";
  const auto fallback = fallbackNormalizedConfigText(fallbackInput, true, "rule", "");
  // The document ends at the marker: the notes after it are dropped.
  EXPECT_TRUE(fallback.ends_with("  - \"MATCH,G\"\n...\n")) << fallback;

  // On the server road the tun section and the overlay must both land before the marker, or a YAML
  // reader would never see them.
  const auto server = normalizedServerManagedConfigText(kServerBase + "...\n", true, "rule");
  const size_t marker = server.find("\n...\n");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_LT(server.find("\ntun:\n"), marker);
  EXPECT_LT(server.find("\nport: 34210"), marker);
}

TEST(SubscriptionNormalization, FallbackPrimaryGroup) {
  // With no hint, a group named Proxy wins over earlier groups. A hint is trimmed (" Other\n"
  // becomes Other) and used only if it names a group. Without Proxy the first group is taken, and
  // without proxy-groups there is no result.
  const std::string groups = "proxy-groups:\n  - name: Other\n  - name: Proxy\n  - name: 节点选择\n";
  EXPECT_EQ(primaryProxyGroupName(groups, ""), "Proxy");
  EXPECT_EQ(primaryProxyGroupName(groups, " Other\n"), "Other");
  EXPECT_EQ(primaryProxyGroupName(groups, "Missing"), "Proxy");
  EXPECT_EQ(primaryProxyGroupName("proxy-groups:\n  - name: SELECT\n  - name: A\n", "SELECT"), "SELECT");
  EXPECT_EQ(primaryProxyGroupName("proxy-groups:\n  - name: B\n  - name: A\n", ""), "B");
  EXPECT_EQ(primaryProxyGroupName("proxies:\n  - name: A\n", ""), std::nullopt);

  // With no groups, the fallback adds no OM-AI group and sends the final MATCH to DIRECT.
  const auto out = fallbackNormalizedConfigText("proxies:\n  - {name: A, type: direct}\n", false, "rule", "");
  EXPECT_EQ(out.find("OM-AI"), std::string::npos);
  EXPECT_NE(out.find("  - \"MATCH,DIRECT\"\n"), std::string::npos);
}

TEST(SubscriptionNormalization, FallbackTabIndentedGroupsGetTabs) {
  // The added OM-AI group copies the existing tab indentation, follows the last group and lists
  // the primary group Proxy.
  const auto out = fallbackNormalizedConfigText(
      "proxies:\n  - {name: A, type: direct}\nproxy-groups:\n\t- name: Proxy\n\t  type: select\n\t  proxies:\n"
      "\t    - A\nrules:\n  - MATCH,Proxy\n",
      false, "rule", "");
  EXPECT_NE(out.find("\t    - A\n\t- name: \"OM-AI\"\n\t  type: select\n\t  proxies:\n\t    - \"Proxy\"\n"),
            std::string::npos)
      << out;
}

// The core's own example, on either road: every group keeps every member it
// declared (`proxies` and `use`, in order), and the result passes the core's
// check.
TEST(SubscriptionNormalization, TheCoresExampleKeepsEveryGroupMember) {
  // Each declared group's proxies and use lists, parsed from the core's example, must come out
  // unchanged and in order on all three roads. The output must then load in the core's reader with
  // no problems.
  const std::string text = test::coreExampleConfigText();
  const YAML::Node declared = YAML::Load(text)["proxy-groups"];
  ASSERT_TRUE(declared.IsSequence());
  ASSERT_GE(declared.size(), 5u);
  test::MemoryLog log;
  const std::vector<std::pair<const char*, std::string>> roads = {
      {"server road", normalizedServerManagedConfigText(text, false, "rule")},
      {"fallback road", fallbackNormalizedConfigText(text, false, "rule", "")},
      {"road the probe takes", normalizedConfigText(text, false, std::nullopt, {"rule", "", ""}, log)},
  };
  for (const auto& [road, out] : roads) {
    SCOPED_TRACE(road);
    const YAML::Node groups = YAML::Load(out)["proxy-groups"];
    ASSERT_TRUE(groups.IsSequence()) << out;
    for (const auto& group : declared) {
      const std::string name = group["name"].as<std::string>();
      SCOPED_TRACE(name);
      YAML::Node kept;
      for (const auto& candidate : groups) {
        // reset makes kept refer to the candidate instead of assigning through it; when names
        // repeat, the last match is kept.
        if (candidate["name"] && candidate["name"].as<std::string>() == name) kept.reset(candidate);
      }
      ASSERT_TRUE(kept) << "group dropped";
      for (const char* key : {"proxies", "use"}) {
        std::vector<std::string> want, got;
        // A missing key counts as an empty list on both sides, so a group may neither lose nor
        // gain a use list.
        if (group[key]) want = group[key].as<std::vector<std::string>>();
        if (kept[key]) got = kept[key].as<std::vector<std::string>>();
        EXPECT_EQ(got, want) << key;
      }
    }
    test::TempDir home;
    test::prepareCoreExampleHome(home.path());
    EXPECT_EQ(test::CoreReader::problems(standin::loadConfig(out, home.path())), "");
  }
}

}  // namespace
}  // namespace omra
