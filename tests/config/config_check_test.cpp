// The configuration check against the stand-in core, run as a real process.
#include "config/config_check.h"

#include <gtest/gtest.h>
#include <utime.h>

#include "base/error.h"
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
  v.validateMihomoConfig(good);
  const std::string broken =
      "port: 34210\nproxies:\n  - name: a\n    server: 203.0.113.9\n  password: [unclosed\nrules:\n  - MATCH,DIRECT\n";
  try {
    v.validateMihomoConfig(broken);
    FAIL() << "a broken configuration was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 43);
    EXPECT_EQ(e.description().rfind("mihomo configuration check failed: ", 0), 0u) << e.description();
    EXPECT_NE(e.description().find("level=fatal"), std::string::npos);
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
  std::filesystem::remove(core_.libs() / "clash.mihomo");
  test::TempDir emptyFolder;
  test::SearchPath path({emptyFolder.path()});
  auto v = validator();
  EXPECT_TRUE(v.coreExecutable().empty());
  try {
    v.validateMihomoConfig(test::acceptedConfig());
    FAIL();
  } catch (const Error& e) {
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
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(v.configValidationFingerprint(config), base);
  EXPECT_NE(v.configValidationFingerprint(config + "\n"), base);

  const auto ruleSet = data() / "ruleset" / "openai.mrs";
  struct utimbuf times {12345, 12345};
  ASSERT_EQ(::utime(ruleSet.c_str(), &times), 0);
  const std::string touched = v.configValidationFingerprint(config);
  EXPECT_NE(touched, base);

  std::filesystem::remove(ruleSet);
  EXPECT_EQ(validationFileStamp(ruleSet), "missing");
  const std::string missing = v.configValidationFingerprint(config);
  EXPECT_NE(missing, touched);

  core_.makeCoreRefuse("");  // a replaced core
  EXPECT_NE(v.configValidationFingerprint(config), missing);
}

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
  EXPECT_EQ(tail, std::string(2399, 'a') + "终");
}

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
  EXPECT_EQ(yamlFailureDiagnostic("bad \xff utf8", "yaml: line 1: x"), std::nullopt);
}

}  // namespace
}  // namespace omra
