/*
 * Tests ensureGeoDataFiles, which copies shipped rule data from a libs directory into the live
 * data directory, and ruleDataResources, which lists what an update fetches. A shipped file is
 * installed when the live one is missing or older by modification time. A newer live file is kept,
 * unless repairDamaged is set, the live file is damaged and the shipped one is whole. Empty
 * shipped files are skipped, the ASN database is renamed, and rule sets are chosen by a
 * case-insensitive .mrs extension. A plain install logs nothing, while a repair or a failed
 * install logs one message naming the file.
 */
#include "ruledata/shipped_rule_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "ruledata/rule_data_resources.h"
#include "support/memory_log.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

// Sets both access and modification time to when, in seconds since the epoch, so each test decides
// which copy is newer. Because ASSERT_EQ sits in a void helper, a failing utime returns only from
// this helper, and the calling test keeps running.
void setModified(const std::filesystem::path& file, time_t when) {
  struct utimbuf times {when, when};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

class ShippedRuleDataTest : public ::testing::Test {
 protected:
  std::filesystem::path libs() const { return dir_ / "libs"; }
  std::filesystem::path data() const { return dir_ / "data"; }
  test::TempDir dir_;
  test::MemoryLog log_;
};

// Covers three cases in turn: a newer live file is kept, a deleted one is copied back with mode
// 0600, and a newer shipped file (3000 against 2000) overwrites the live one. The final check
// shows that none of these installs writes a log line.
TEST_F(ShippedRuleDataTest, InstallsNewerShippedFilesOnly) {
  test::writeText(libs() / "GeoIP.dat", "shipped");
  test::writeText(data() / "GeoIP.dat", "downloaded");
  setModified(libs() / "GeoIP.dat", 1000);
  setModified(data() / "GeoIP.dat", 2000);
  ensureGeoDataFiles(libs(), data(), log_);
  EXPECT_EQ(test::readText(data() / "GeoIP.dat"), "downloaded");  // a newer live file is kept

  std::filesystem::remove(data() / "GeoIP.dat");
  ensureGeoDataFiles(libs(), data(), log_);
  EXPECT_EQ(test::readText(data() / "GeoIP.dat"), "shipped");  // a deleted one comes back
  EXPECT_EQ(test::fileMode(data() / "GeoIP.dat"), 0600u);

  test::writeText(libs() / "GeoIP.dat", "shipped v2");
  setModified(libs() / "GeoIP.dat", 3000);
  setModified(data() / "GeoIP.dat", 2000);
  ensureGeoDataFiles(libs(), data(), log_);
  EXPECT_EQ(test::readText(data() / "GeoIP.dat"), "shipped v2");
  EXPECT_TRUE(log_.messages().empty());
}

// A live database that is newer but damaged (cut by a crash, a full disk) is
// replaced by the whole shipped one before the core sees it; a damaged
// shipped one replaces nothing.
TEST_F(ShippedRuleDataTest, ADamagedLiveDatabaseIsReplacedByTheWholeShippedOne) {
  // The whole database comes from the real shipped directory, so the damage check has a valid file
  // to compare with. The live copy is its first half and is dated newer (2000 against 1000), so
  // only the repair path can replace it.
  const std::string whole = test::readText(test::shippedRuleDataDirectory() / "GeoSite.dat");
  test::writeText(libs() / "GeoSite.dat", whole);
  test::writeText(data() / "GeoSite.dat", whole.substr(0, whole.size() / 2));
  setModified(libs() / "GeoSite.dat", 1000);
  setModified(data() / "GeoSite.dat", 2000);
  ensureGeoDataFiles(libs(), data(), log_);  // a rule-data update's check judges the file as it is
  EXPECT_EQ(test::readText(data() / "GeoSite.dat"), whole.substr(0, whole.size() / 2));
  ensureGeoDataFiles(libs(), data(), log_, /*repairDamaged=*/true);
  EXPECT_EQ(test::readText(data() / "GeoSite.dat"), whole);
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"native.runtimeData.repaired: GeoSite.dat"});

  // Both copies are now damaged. The repair leaves the live file alone and logs nothing new, so
  // the log still holds only the earlier repaired message.
  test::writeText(libs() / "GeoSite.dat", "damaged too");
  test::writeText(data() / "GeoSite.dat", "damaged");
  setModified(libs() / "GeoSite.dat", 1000);
  setModified(data() / "GeoSite.dat", 2000);
  ensureGeoDataFiles(libs(), data(), log_, /*repairDamaged=*/true);
  EXPECT_EQ(test::readText(data() / "GeoSite.dat"), "damaged");
  EXPECT_EQ(log_.messages().size(), 1u);
}

// The shipped GeoLite2-ASN.mmdb arrives as ASN.mmdb and is not also copied under its shipped name.
// The empty Country.mmdb is skipped, so no empty file appears in the data directory.
TEST_F(ShippedRuleDataTest, RenamesTheAsnDatabaseAndSkipsEmptyFiles) {
  test::writeText(libs() / "GeoLite2-ASN.mmdb", "asn");
  test::writeText(libs() / "Country.mmdb", "");
  ensureGeoDataFiles(libs(), data(), log_);
  EXPECT_EQ(test::readText(data() / "ASN.mmdb"), "asn");
  EXPECT_FALSE(std::filesystem::exists(data() / "GeoLite2-ASN.mmdb"));
  EXPECT_FALSE(std::filesystem::exists(data() / "Country.mmdb"));
}

// google.mrs and apple.MRS are both installed under their original names. notes.txt is ignored,
// and the ruleset directory is created with mode 0700.
TEST_F(ShippedRuleDataTest, InstallsRuleSetsByExtensionInAnyCase) {
  test::writeText(libs() / "ruleset" / "google.mrs", "g");
  test::writeText(libs() / "ruleset" / "apple.MRS", "a");
  test::writeText(libs() / "ruleset" / "notes.txt", "n");
  ensureGeoDataFiles(libs(), data(), log_);
  EXPECT_EQ(test::readText(data() / "ruleset" / "google.mrs"), "g");
  EXPECT_EQ(test::readText(data() / "ruleset" / "apple.MRS"), "a");
  EXPECT_FALSE(std::filesystem::exists(data() / "ruleset" / "notes.txt"));
  EXPECT_EQ(test::fileMode(data() / "ruleset"), 0700u);
}

TEST_F(ShippedRuleDataTest, AFailedInstallIsLoggedWithTheFileName) {
  test::writeText(libs() / "GeoSite.dat", "site");
  std::filesystem::create_directories(data() / "GeoSite.dat" / "in-the-way");
  // Dating the shipped file an hour into the future makes it newer than the directory just
  // created, so the install is attempted and fails on the directory in the way.
  setModified(libs() / "GeoSite.dat", time(nullptr) + 3600);  // newer than what is in the way
  ensureGeoDataFiles(libs(), data(), log_);
  const auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 is a prefix test. The message must start with the file name followed by
  // a space, and whatever error text follows is not checked.
  EXPECT_EQ(messages[0].rfind("native.runtimeData.install.error: GeoSite.dat ", 0), 0u) << messages[0];
}

// Pins the resource list by fixed indices, so reordering the list breaks this test. Index 2 also
// fixes the ASN download name and its minimum size, and index 6 shows that a rule set's
// destination is placed under ruleset.
TEST(RuleDataResources, ListsNineteenResourcesInOrder) {
  const auto resources = ruleDataResources("/data");
  ASSERT_EQ(resources.size(), 19u);
  EXPECT_EQ(resources[0].name, "GeoIP.dat");
  EXPECT_EQ(resources[2].name, "ASN.mmdb");
  EXPECT_EQ(resources[2].remoteURL,
            "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb");
  EXPECT_EQ(resources[2].minimumSize, 1000000);
  EXPECT_EQ(resources[6].name, "category-ai-!cn.mrs");
  EXPECT_EQ(resources[6].destination, std::filesystem::path("/data/ruleset/category-ai-!cn.mrs"));
  EXPECT_EQ(resources[6].remoteURL,
            "https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat/meta/geo/geosite/category-ai-!cn.mrs");
  EXPECT_TRUE(resources[18].isMRS);
  EXPECT_EQ(resources[18].name, "github.mrs");
}

// Reads the packaged bundle found through the OMRA_BUNDLE_DIR definition. Every rule set named by
// ruleSetNames must start with the same four bytes, and each listed database must be non-empty.
TEST(ShippedBundle, CarriesEveryRuleSetAsAZstandardFrame) {
  const std::filesystem::path libs = std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux";
  for (const auto& name : ruleSetNames()) {
    const std::string bytes = test::readText(libs / "ruleset" / (name + ".mrs"));
    // This guard ensures that substr(0, 4) below always takes a full four-byte prefix to compare.
    ASSERT_GE(bytes.size(), 4u) << name;
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4)) << name;
  }
  for (const char* name : {"Country.mmdb", "geoip.metadb", "GeoIP.dat", "GeoSite.dat", "GeoLite2-ASN.mmdb"}) {
    EXPECT_GT(std::filesystem::file_size(libs / name), 0u) << name;
  }
}

}  // namespace
}  // namespace omra
