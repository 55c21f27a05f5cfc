// The runtime file and its rollback sources, with real encrypted files and the
// stand-in core.
#include "config/runtime_config.h"

#include <gtest/gtest.h>

#include "config/config_check.h"
#include "core_fixture.h"
#include "state/locations.h"
#include "storage/protected_storage.h"
#include "support/memory_log.h"

namespace omra {
namespace {

class RuntimeConfigTest : public ::testing::Test {
 protected:
  RuntimeConfigTest()
      : core_(dir_.path()),
        locations_(Locations::derive(dir_ / "home", dir_ / "resources")),
        storage_(locations_, log_, "tester"),
        validator_(locations_.appSupportURL, core_.libs(), log_),
        runtime_(locations_, storage_, validator_, log_) {
    std::filesystem::create_directories(locations_.appSupportURL);
  }
  std::string runtimeText() const { return test::readText(locations_.configYamlURL); }
  bool logged(const std::string& prefix) const {
    for (const auto& m : log_.messages())
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Members are built in declaration order: the core folder and locations read dir_, and storage
  // and the validator take log_, so dir_ and log_ must stay declared above them.
  test::TempDir dir_;
  test::CoreFolder core_;
  test::MemoryLog log_;
  Locations locations_;
  ProtectedStorage storage_;
  ConfigValidator validator_;
  RuntimeConfigFiles runtime_;
};

// Preparing decrypts the protected copy into a plain runtime file with mode 0600 and copies the
// protected file byte for byte to last-good.
TEST_F(RuntimeConfigTest, TheProtectedConfigurationIsPreferredAndBecomesLastGood) {
  storage_.writeProtectedString(test::acceptedConfig("current"), locations_.protectedConfigURL);
  EXPECT_TRUE(runtime_.hasRunnableConfig());
  ASSERT_TRUE(runtime_.prepareRuntimeConfigFile());
  EXPECT_EQ(runtimeText(), test::acceptedConfig("current"));
  EXPECT_EQ(test::fileMode(locations_.configYamlURL), 0600u);
  EXPECT_EQ(test::readText(locations_.lastGoodProtectedConfigURL), test::readText(locations_.protectedConfigURL));
  // The second start hits the cache and does not run the core.
  const int runs = core_.coreRuns();
  ASSERT_TRUE(runtime_.prepareRuntimeConfigFile());
  EXPECT_EQ(core_.coreRuns(), runs);
  EXPECT_TRUE(logged("native.config.preflight.cacheHit"));
}

// A file with the protected header but an unreadable body is replaced by the last-good copy, which
// is also stored again at the protected location; the error is logged before the rollback.
TEST_F(RuntimeConfigTest, ACorruptConfigurationFallsBackToTheLastGoodCopy) {
  storage_.writeProtectedString(test::acceptedConfig("good"), locations_.lastGoodProtectedConfigURL);
  test::writeText(locations_.protectedConfigURL, "OMRA2\nnot a sealed box");
  ASSERT_TRUE(runtime_.prepareRuntimeConfigFile());
  EXPECT_EQ(runtimeText(), test::acceptedConfig("good"));
  EXPECT_EQ(storage_.readProtectedData(locations_.protectedConfigURL), test::acceptedConfig("good"));
  const auto messages = log_.messages();
  const auto error = std::find_if(messages.begin(), messages.end(),
                                  [](auto& m) { return m.rfind("native.config.preflight.error: ", 0) == 0; });
  const auto rollback = std::find(messages.begin(), messages.end(), "native.config.preflight.rollback: last-good restored");
  ASSERT_NE(error, messages.end());
  ASSERT_NE(rollback, messages.end());
  // Comparing the two iterators checks the order of the log entries.
  EXPECT_LT(error, rollback);
}

// The core refusing the current configuration triggers the same rollback as a corrupt file.
TEST_F(RuntimeConfigTest, ARefusedConfigurationFallsBackToTheLastGoodCopy) {
  storage_.writeProtectedString(test::acceptedConfig("good"), locations_.lastGoodProtectedConfigURL);
  storage_.writeProtectedString("proxies: [unclosed\n", locations_.protectedConfigURL);
  ASSERT_TRUE(runtime_.prepareRuntimeConfigFile());
  EXPECT_EQ(runtimeText(), test::acceptedConfig("good"));
  EXPECT_TRUE(logged("native.config.preflight.error: mihomo configuration check failed"));
}

// With no protected copy, a plain runtime file is checked, then stored both as the protected
// configuration and as last-good.
TEST_F(RuntimeConfigTest, ThePlainRuntimeFileIsCheckedAndStored) {
  test::writeText(locations_.configYamlURL, test::acceptedConfig("plain"));
  ASSERT_TRUE(runtime_.prepareRuntimeConfigFile());
  EXPECT_EQ(storage_.readProtectedData(locations_.protectedConfigURL), test::acceptedConfig("plain"));
  EXPECT_TRUE(std::filesystem::exists(locations_.lastGoodProtectedConfigURL));
}

// The legacy plain file is sealed into protected storage, whose file starts with the OMRA2 header
// line, and then deleted.
TEST_F(RuntimeConfigTest, TheLegacyFileIsImportedOnceAndRemoved) {
  test::writeText(locations_.legacyConfigYamlURL, test::acceptedConfig("legacy"));
  ASSERT_TRUE(runtime_.prepareRuntimeConfigFile());
  EXPECT_FALSE(std::filesystem::exists(locations_.legacyConfigYamlURL));
  EXPECT_EQ(test::readText(locations_.protectedConfigURL).rfind("OMRA2\n", 0), 0u);
  EXPECT_EQ(runtimeText(), test::acceptedConfig("legacy"));
}

// With no source both calls return false; a refused legacy file is logged under the runtime
// prefix, not the preflight one, and stays on disk.
TEST_F(RuntimeConfigTest, NothingToRunOrOnlyRefusedSources) {
  EXPECT_FALSE(runtime_.hasRunnableConfig());
  EXPECT_FALSE(runtime_.prepareRuntimeConfigFile());
  test::writeText(locations_.legacyConfigYamlURL, "proxies: [unclosed\n");
  EXPECT_FALSE(runtime_.prepareRuntimeConfigFile());
  EXPECT_TRUE(logged("native.config.runtime.error: mihomo configuration check failed"));
  EXPECT_TRUE(std::filesystem::exists(locations_.legacyConfigYamlURL));  // kept for another try
}

// Cleanup deletes the scratch copy and resets the runtime file to 0600 even after it was opened to
// all permissions.
TEST_F(RuntimeConfigTest, ScratchCleanupRemovesThePlainCopyAndTightensTheRuntimeFile) {
  test::writeText(locations_.tmpYamlURL, "scratch");
  test::writeText(locations_.configYamlURL, "runtime");
  std::filesystem::permissions(locations_.configYamlURL, std::filesystem::perms::all);
  runtime_.removeRuntimeScratchConfig();
  EXPECT_FALSE(std::filesystem::exists(locations_.tmpYamlURL));
  EXPECT_EQ(test::fileMode(locations_.configYamlURL), 0600u);
}

TEST(FileSnapshotTest, RestoresContentAndAbsence) {
  test::TempDir dir;
  test::MemoryLog log;
  const auto file = dir / "a.yaml";
  // Restoring a snapshot of a missing file deletes whatever appeared since.
  const FileSnapshot missing = fileSnapshot(file);
  EXPECT_FALSE(missing.existed);
  test::writeText(file, "created since");
  restoreFileSnapshot(missing, file, log);
  EXPECT_FALSE(std::filesystem::exists(file));

  test::writeText(file, "before");
  const FileSnapshot before = fileSnapshot(file);
  test::writeText(file, "after");
  restoreFileSnapshot(before, file, log);
  EXPECT_EQ(test::readText(file), "before");
  // A restored file gets its old content and mode 0600.
  EXPECT_EQ(test::fileMode(file), 0600u);

  // A snapshot that recorded existence but no content leaves the file as it is and logs only the
  // file name.
  restoreFileSnapshot(FileSnapshot{true, std::nullopt}, file, log);
  EXPECT_EQ(test::readText(file), "before");
  // The whole log is compared, so the two earlier restores logged nothing.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"native.file.rollback.unreadable: a.yaml"});

  // A destination whose folder does not exist logs an error starting with the file name instead of
  // throwing.
  restoreFileSnapshot(before, dir / "no-such-dir" / "b.yaml", log);
  EXPECT_EQ(log.messages().back().rfind("native.file.rollback.error: b.yaml ", 0), 0u);
}

}  // namespace
}  // namespace omra
