// "updateRules" through the headless host against the rule-data stand-in:
// a real process, a fresh home, real HTTPS under the download host names.
#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "base/json.h"
#include "support/headless_session.h"
#include "support/loopback_https_server.h"
#include "support/ruledata_standin.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

class RuleDataHost : public ::testing::Test {
 protected:
  Json profile() const {
    Json overrides = Json::object();
    for (const auto& [host, target] : standin_.hostOverrides()) overrides[host] = target;
    return Json{{"home", home_.path().string()},
                {"hostOverrides", overrides},
                {"extraCertificateAuthority", test::testCertificateAuthority().string()},
                {"ruleDataReleaseBase", standin_.releaseBase()},
                {"ruleDataRuleSetBase", standin_.ruleSetBase()}};
  }
  // Starts a host session with this profile and HOME set to the fixture's home. Calls go through
  // host->call by command name.
  std::unique_ptr<test::HeadlessSession> startHost() {
    return std::make_unique<test::HeadlessSession>(home_.path(), profile(),
                                                   std::map<std::string, std::string>{{"HOME", home_.path().string()}});
  }
  fs::path dataDir() const { return test::dataFolder(home_.path()); }
  // Returns "<missing>" in place of the bytes when the file cannot be read, so a failed comparison
  // prints something readable.
  std::string bytes(const fs::path& p) const { return readFileBytes(p).value_or("<missing>"); }

  test::TempDir home_;
  test::RuleDataStandin standin_;
};

TEST_F(RuleDataHost, UpdateResolvesAndASecondCallTransfersNoFileBody) {
  auto host = startHost();
  const auto first = host->call("updateRules");
  ASSERT_TRUE(first.resolved) << first.description;
  // The first update checks 19 files and changes all 19, with no failures.
  EXPECT_EQ(first.value, (Json{{"checked", 19}, {"changed", 19}, {"failed", 0}, {"updated", true},
                               {"recent", false}, {"reloaded", false}}));
  EXPECT_EQ(bytes(dataDir() / "GeoSite.dat"), bytes(test::RuleDataStandin::dataDirectory() / "GeoSite.dat"));
  EXPECT_EQ(bytes(dataDir() / "ASN.mmdb"), bytes(test::RuleDataStandin::dataDirectory() / "GeoLite2-ASN.mmdb"));

  // Resetting the counters leaves only the second call's requests in the stats.
  standin_.resetStats();
  const auto second = host->call("updateRules");
  ASSERT_TRUE(second.resolved) << second.description;
  EXPECT_EQ(second.value["changed"], 0);
  EXPECT_EQ(second.value["updated"], false);
  const Json stats = standin_.stats();
  // The second call transfers no file body. All 19 requests are answered as not modified, so
  // nothing changes.
  EXPECT_EQ(stats["bodies"], 0);
  EXPECT_EQ(stats["bodyBytes"], 0);
  EXPECT_EQ(stats["notModified"], 19);
}

TEST_F(RuleDataHost, ACorruptRuleSetIsRefusedAndTheShippedFileStays) {
  // Only cn.mrs is corrupted, so 1 of the 19 files fails and 18 change.
  standin_.setFault("cn.mrs", "corrupt");
  auto host = startHost();
  const auto answer = host->call("updateRules");
  ASSERT_TRUE(answer.resolved) << answer.description;
  EXPECT_EQ(answer.value["failed"], 1);
  EXPECT_EQ(answer.value["changed"], 18);
  // The refused file leaves the shipped copy in place and leaves no .downloading file behind.
  EXPECT_EQ(bytes(dataDir() / "ruleset" / "cn.mrs"), bytes(test::shippedRuleDataDirectory() / "ruleset" / "cn.mrs"));
  EXPECT_FALSE(fs::exists(dataDir() / "ruleset" / "cn.mrs.downloading"));
  const std::string log = test::readText(test::logFile(home_.path()));
  EXPECT_NE(log.find("native.rules.update.file.error: cn.mrs"), std::string::npos) << log;
}

}  // namespace
}  // namespace omra
