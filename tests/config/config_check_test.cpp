// The configuration check against the stand-in core, run as a real process.
#include "config/config_check.h"

#include <gtest/gtest.h>
#include <utime.h>

#include "base/error.h"
#include "config/failure_diagnostic.h"
#include "core_fixture.h"
#include "support/memory_log.h"
#include "support/search_path.h"

namespace omra {
namespace {

class ConfigCheckTest : public ::testing::Test {
 protected:
  ConfigCheckTest() : core_(dir_.path()) { std::filesystem::create_directories(data()); }
  std::filesystem::path data() const { return dir_ / "data"; }
  ConfigValidator validator() { return ConfigValidator(data(), core_.libs(), log_); }
  // Counts the check's scratch files left in data; tests expect zero after both successful and
  // failed checks.
  size_t scratchFiles() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data()))
      n += e.path().filename().string().rfind(".omra-config-check-", 0) == 0;
    return n;
  }

  test::TempDir dir_;
  test::CoreFolder core_;
  test::MemoryLog log_;
};

TEST_F(ConfigCheckTest, AcceptedConfigurationIsCachedAndTheCacheSkipsTheCore) {
  auto v = validator();
  const std::string config = test::acceptedConfig();
  // The first check runs the core once and records the configuration's fingerprint as accepted.
  v.validateMihomoConfig(config);
  EXPECT_EQ(core_.coreRuns(), 1);
  EXPECT_EQ(log_.messages().back(), "native.config.preflight.ok");
  EXPECT_TRUE(v.hasCachedConfigValidation(v.configValidationFingerprint(config)));
  EXPECT_EQ(scratchFiles(), 0u);
  EXPECT_TRUE(std::filesystem::exists(data() / "ruleset" / "google.mrs"));  // shipped data installed first

  v.validateMihomoConfigData(config, true);
  EXPECT_EQ(core_.coreRuns(), 1);
  EXPECT_EQ(log_.messages().back(), "native.config.preflight.cacheHit");

  v.validateMihomoConfigData(config, false);  // without the cache the core always runs
  EXPECT_EQ(core_.coreRuns(), 2);
}

TEST_F(ConfigCheckTest, RefusalCarriesTheLevelLinesAndLogsARedactedExcerpt) {
  auto v = validator();
  const std::string good = test::acceptedConfig();
  // A good configuration is accepted first, so the test can later confirm that the refusal leaves
  // its fingerprint cached.
  v.validateMihomoConfig(good);
  const std::string broken =
      "port: 34210\nproxies:\n  - name: a\n    server: 203.0.113.9\n  password: [unclosed\nrules:\n  - MATCH,DIRECT\n";
  try {
    v.validateMihomoConfig(broken);
    FAIL() << "a broken configuration was accepted";
  } catch (const Error& e) {
    // Code 43 is the error for a configuration the core refuses. Neither the description nor the
    // log excerpt may contain the server address, and the proxies lines appear only as redacted.
    EXPECT_EQ(e.code(), 43);
    EXPECT_EQ(e.description().rfind("mihomo configuration check failed: ", 0), 0u) << e.description();
    EXPECT_NE(e.description().find("level=error msg=\"yaml: line "), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find("203.0.113.9"), std::string::npos);
  }
  const auto messages = log_.messages();
  const auto excerpt = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("native.config.preflight.structure: ", 0) == 0;
  });
  ASSERT_NE(excerpt, messages.end());
  EXPECT_EQ(excerpt->find("203.0.113.9"), std::string::npos) << *excerpt;
  EXPECT_NE(excerpt->find("[proxies]=redacted"), std::string::npos) << *excerpt;
  EXPECT_EQ(scratchFiles(), 0u);
  // A refusal never replaces the accepted fingerprint.
  EXPECT_TRUE(v.hasCachedConfigValidation(v.configValidationFingerprint(good)));
}

// The core names a repeated key under "yaml: unmarshal errors:"; the excerpt
// marks that line.
TEST_F(ConfigCheckTest, ARepeatedKeyIsShownAtTheLineTheCoreNames) {
  auto v = validator();
  EXPECT_THROW(v.validateMihomoConfig("port: 34210\nmode: rule\nport: 34211\nrules:\n  - MATCH,DIRECT\n"), Error);
  const auto messages = log_.messages();
  const auto excerpt = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("native.config.preflight.structure: ", 0) == 0;
  });
  ASSERT_NE(excerpt, messages.end());
  EXPECT_NE(excerpt->find("*L3[port]=port: 34211"), std::string::npos) << *excerpt;
}

TEST_F(ConfigCheckTest, WithNoCoreInstalledTheCheckSaysSoBeforeAnythingIsWritten) {
  // The core is removed from its folder and the search path holds only an empty folder, so no core
  // can be found.
  std::filesystem::remove(core_.libs() / "clash.mihomo");
  test::TempDir emptyFolder;
  test::SearchPath path({emptyFolder.path()});
  auto v = validator();
  EXPECT_TRUE(v.coreExecutable().empty());
  try {
    v.validateMihomoConfig(test::acceptedConfig());
    FAIL();
  } catch (const Error& e) {
    // Code 44 means no core is installed; the check fails before writing a scratch file.
    EXPECT_EQ(e.code(), 44);
    EXPECT_EQ(e.description(), "mihomo core is not installed");
  }
  EXPECT_EQ(scratchFiles(), 0u);
  EXPECT_EQ(log_.messages().back().rfind("native.config.preflight.missingCore: no proxy core", 0), 0u);
}

TEST_F(ConfigCheckTest, WithoutTheBundlesCoreTheCoreOnThePathChecks) {
  // The counting wrapper moves from the bundle's folder to a folder on the PATH, as "mihomo".
  test::TempDir bin;
  std::filesystem::rename(core_.libs() / "clash.mihomo", bin / "mihomo");
  test::SearchPath path({bin.path()});
  auto v = validator();
  // With the bundled core absent, the lookup falls back to the executable found on the search
  // path.
  EXPECT_EQ(v.coreExecutable(), bin / "mihomo");
  v.validateMihomoConfig(test::acceptedConfig());
  EXPECT_EQ(core_.coreRuns(), 1);
  EXPECT_EQ(log_.messages().back(), "native.config.preflight.ok");
}

TEST_F(ConfigCheckTest, FingerprintFollowsDataFilesAndTheCore) {
  auto v = validator();
  v.validateMihomoConfig(test::acceptedConfig());  // installs the shipped data
  const std::string config = test::acceptedConfig();
  const std::string base = v.configValidationFingerprint(config);
  // The fingerprint is 64 characters, stays the same for the same input and changes with any
  // change to the text.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(v.configValidationFingerprint(config), base);
  EXPECT_NE(v.configValidationFingerprint(config + "\n"), base);

  const auto ruleSet = data() / "ruleset" / "openai.mrs";
  // Setting the rule set's access and modification times to 12345 changes its stamp and hence the
  // fingerprint.
  struct utimbuf times {12345, 12345};
  ASSERT_EQ(::utime(ruleSet.c_str(), &times), 0);
  const std::string touched = v.configValidationFingerprint(config);
  EXPECT_NE(touched, base);

  std::filesystem::remove(ruleSet);
  // A removed data file is stamped "missing", which again changes the fingerprint.
  EXPECT_EQ(validationFileStamp(ruleSet), "missing");
  const std::string missing = v.configValidationFingerprint(config);
  EXPECT_NE(missing, touched);

  core_.makeCoreRefuse("");  // a replaced core
  EXPECT_NE(v.configValidationFingerprint(config), missing);
}

// Nested aliases that would expand into billions of values: the core's
// decoder refuses them at once, and that refusal is what the check reports.
TEST_F(ConfigCheckTest, AnAliasBombIsRefusedWithTheDecodersError) {
  // x-0 lists 10 items and each further level lists 10 aliases of the level before, so x-9 would
  // expand to 10^10 values.
  std::string bomb = test::acceptedConfig() + "x-0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level <= 9; ++level) {
    bomb += "x-" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    // Only the first alias in each list has no ", " before it.
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *a" : "*a") + std::to_string(level - 1);
    bomb += "]\n";
  }
  auto v = validator();
  try {
    v.validateMihomoConfig(bomb);
    FAIL() << "an alias bomb was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 43);
    EXPECT_NE(e.description().find("yaml: document contains excessive aliasing"), std::string::npos)
        << e.description();
  }
  // A few uses of an anchor are what anchors are for.
  const std::string shared = test::acceptedConfig() +
                             "x-base: &base {interval: 300, lazy: true}\nx-one: *base\nx-two: *base\n";
  // A few aliases of one anchor are accepted, and no scratch file remains from either check.
  EXPECT_NO_THROW(v.validateMihomoConfig(shared));
  EXPECT_EQ(scratchFiles(), 0u);
}

// A core that does not finish is killed at the time limit; the check says so
// and leaves no scratch file behind.
TEST_F(ConfigCheckTest, ACheckThatDoesNotFinishEndsAtTheTimeLimit) {
  // A 200 ms limit, which the error and the log line both report as 1 second.
  ConfigValidator v(data(), core_.libs(), log_, std::chrono::milliseconds(200));
  const std::string good = test::acceptedConfig();
  v.validateMihomoConfig(good);
  core_.makeCoreHang();
  try {
    // The changed text has a new fingerprint, so the cache cannot answer and the hanging core
    // runs; the killed run still counts, making two runs.
    v.validateMihomoConfig(test::acceptedConfig("changed"));
    FAIL() << "a check that never finished passed";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 43);
    EXPECT_EQ(e.description(), "mihomo configuration check failed: the core did not finish checking within 1 seconds");
  }
  EXPECT_EQ(log_.messages().back(), "native.config.preflight.timeout: 1s");
  EXPECT_EQ(scratchFiles(), 0u);
  EXPECT_EQ(core_.coreRuns(), 2);
}

// With 20 level lines, only the last twelve (problems 9 to 20) are kept, joined by 11 line breaks,
// and lines without a level are dropped.
TEST(CheckFailureMessage, KeepsTheLastTwelveLevelLinesOrTheTail) {
  std::string many;
  for (int i = 1; i <= 20; ++i) many += "time=x level=error msg=\"problem " + std::to_string(i) + "\"\nnoise\n";
  const std::string message = checkFailureMessage(many);
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 11);
  EXPECT_EQ(message.find("problem 8\""), std::string::npos);
  EXPECT_NE(message.find("problem 9\""), std::string::npos);
  EXPECT_EQ(message.find("noise"), std::string::npos);

  const std::string plain = std::string(3000, 'a') + "终";
  const std::string tail = checkFailureMessage(plain);
  // Without any level line the tail is kept: here 2399 'a' plus the multibyte 终, 2400 characters.
  EXPECT_EQ(tail, std::string(2399, 'a') + "终");
}

// The line the core names is shown with an asterisk, along with up to two lines on each side, each
// labelled with its top-level key. Proxies lines show only "redacted", flow lines show counts and
// a shape with choices, URLs and IPs masked, and password values are masked.
TEST(YamlFailureDiagnostic, RendersTheLinesAroundTheError) {
  const std::string config =
      "mixed-port: 1\n"                                               // 1
      "proxies:\n"                                                    // 2
      "  - {name: a, server: 198.51.100.7, password: p}\n"            // 3
      "proxy-groups:\n"                                               // 4
      "  - {name: G, type: select, proxies: [a, b], url: 'http://x.example/t'}\n"  // 5
      "dns:\n"                                                        // 6
      "  password: hunter2\n"                                         // 7
      "  nameserver: [https://dns.example/query, 10.0.0.1]\n";        // 8
  const struct {
    const char* detail;
    std::optional<std::string> expected;
  } cases[] = {
      {"level=fatal msg=\"yaml: line 1: bad\"", "*L1[mixed-port]=mixed-port: 1 | L2[proxies]=redacted | L3[proxies]=redacted"},
      {"yaml: line 5: did not find",
       "L3[proxies]=redacted | L4[proxy-groups]=proxy-groups: | *L5[proxy-groups]=flow braces=1/1 brackets=1/1 "
       "quotes=2/0 shape=- {name: G, type: select, proxies: [<redacted choices>], url: '<url>} | "
       "L6[dns]=dns: | L7[dns]=password: <redacted>"},
      {"yaml: line 8: x", "L6[dns]=dns: | L7[dns]=password: <redacted> | *L8[dns]=nameserver: [<url> <ip>] | L9[dns]="},  // the final line end opens an empty line
      {"yaml: line 99: x", "line=99 out-of-range"},
      {"yaml: line 0: x", "line=0 out-of-range"},
      {"level=error no line here", std::nullopt},
      // A value or key the decoder refused: the first line it names, its line
      // breaks escaped in a log line or not.
      {"level=fatal msg=\"Parse config error: yaml: unmarshal errors:\\n  line 7: mapping key \\\"password\\\" "
       "already defined at line 6\\n  line 8: x\"",
       "L5[proxy-groups]=flow braces=1/1 brackets=1/1 quotes=2/0 shape=- {name: G, type: select, proxies: [<redacted "
       "choices>], url: '<url>} | L6[dns]=dns: | *L7[dns]=password: <redacted> | L8[dns]=nameserver: [<url> <ip>] | "
       "L9[dns]="},
      {"yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int",
       "*L1[mixed-port]=mixed-port: 1 | L2[proxies]=redacted | L3[proxies]=redacted"},
  };
  for (const auto& c : cases) EXPECT_EQ(yamlFailureDiagnostic(config, c.detail), c.expected) << c.detail;
  // A configuration that is not valid UTF-8 gives no excerpt.
  EXPECT_EQ(yamlFailureDiagnostic("bad \xff utf8", "yaml: line 1: x"), std::nullopt);
}

// A subscription's huge lines and a core output naming a huge line number:
// every matcher runs over them in one pass (a regular expression recursed
// once per character and overflowed the stack), and a shown line is cut
// before it is read, never leaving part of an address behind.
TEST(YamlFailureDiagnostic, HugeLinesAndNumbersAreAnswered) {
  // A 300000-character key is shown cut to 64 characters in the label and 240 in the text.
  const std::string keyLine = std::string(300000, 'k') + ": [unclosed\n";
  const auto excerpt = yamlFailureDiagnostic("port: 1\n" + keyLine + "mode: rule\n", "yaml: line 2: did not find");
  ASSERT_TRUE(excerpt.has_value());
  EXPECT_EQ(*excerpt, "L1[port]=port: 1 | *L2[" + std::string(64, 'k') + "]=" + std::string(240, 'k') +
                         " | L3[mode]=mode: rule | L4[mode]=");

  // The text is cut within the 4080 'a' characters, before the address, so no part of it is shown.
  const std::string cutAddress = "x: " + std::string(4080, 'a') + " 203.0.113.77 tail\n";
  const auto cut = yamlFailureDiagnostic(cutAddress, "yaml: line 1: x");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->find("203"), std::string::npos) << cut->substr(cut->size() - 40);

  // Huge choice and URL runs in a flow line are masked in the shape just as short ones are.
  const std::string flow = "proxy-groups:\n  - {name: G, proxies: [" + std::string(300000, 'p') + "], url: http://" +
                           std::string(300000, 'u') + "}\n";
  const auto shape = yamlFailureDiagnostic(flow, "yaml: line 2: x");
  ASSERT_TRUE(shape.has_value());
  EXPECT_NE(shape->find("*L2[proxy-groups]=flow braces=1/1 brackets=1/1 quotes=0/0 shape=- {name: G, proxies: "
                        "[<redacted choices>], url: <url>"),
            std::string::npos);

  // A 60000-digit line number is shown as its first 18 digits followed by "..." and reported out
  // of range.
  const std::string digits(60000, '7');
  EXPECT_EQ(yamlFailureDiagnostic("a: 1\n", "yaml: line " + digits + ": x"),
            "line=" + digits.substr(0, 18) + "... out-of-range");
  // The line number is still found after 300000 spaces following "unmarshal errors:".
  EXPECT_EQ(yamlFailureDiagnostic("a: 1\n", "yaml: unmarshal errors:" + std::string(300000, ' ') + "line 1: x"),
            "*L1[a]=a: 1 | L2[a]=");
}

}  // namespace
}  // namespace omra
