// The start-up clean-up against a data directory as older releases left it.
#include "storage/legacy_migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "state/locations.h"
#include "state/old_folder_move.h"
#include "storage/protected_storage.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

const std::string kRaw = "proxies:\n  - {name: a, type: socks5, server: 127.0.0.1, port: 1080}\n";
const std::string kConfig = "mixed-port: 7890\nproxies: []\n";

class LegacyMigrationsTest : public ::testing::Test {
 protected:
  LegacyMigrationsTest() : locations_(Locations::derive(home_.path(), home_ / "resources")) {
    for (const auto& dir : folders()) {
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms(0700));
    }
    storage_ = std::make_unique<ProtectedStorage>(locations_, log_, "tester");
  }

  // The data, settings and log folders.
  std::vector<fs::path> folders() const {
    return {locations_.appSupportURL, locations_.configDirURL, locations_.stateDirURL};
  }
  fs::path data(const std::string& name) const { return newPlaceOf(locations_, name); }
  void write(const std::string& name, const std::string& text, unsigned mode = 0644) {
    test::writeText(data(name), text);
    fs::permissions(data(name), fs::perms(mode));
  }
  bool exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(data(name), ec));
  }

  // The start-up order of the steps (the runtime scratch files are another
  // component's and have their own tests).
  void runMigrations() {
    LegacyMigrations migrations(locations_, *storage_, log_);
    migrations.migrateLegacyCredentialFiles();
    storage_->removeCredentialVaultData("authorization");
    migrations.migratePlaintextConfigsIfNeeded();
    migrations.migrateProtectedConfigEnvelopesIfNeeded();
    migrations.cleanupLegacyPlaintextArtifacts();
    migrations.protectLegacySensitiveFiles();
  }

  size_t count(const std::string& message) const {
    const auto all = log_.messages();
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
  }

  // Every regular file below the three folders, with its mode.
  std::map<std::string, unsigned> filesAndModes() const {
    std::map<std::string, unsigned> out;
    for (const auto& dir : folders()) {
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = test::fileMode(entry.path());
      }
    }
    return out;
  }

  // An older release's data directory: plain credentials and configurations,
  // backups, check leftovers and loose files with wide permissions.
  void layOutOlderRelease() {
    write("token", "secret-token\n");
    write("auth_data", std::string(70000, 'a'));
    write("authorization", "Bearer old");
    write("xboard-local.json", "{\"token\":\"t\"}");
    write("tmp.yaml", kRaw);
    write("config.yaml", kConfig);
    write("omra-full.yaml", kConfig);
    write("tmp.yaml.before-fix-test.yaml", kConfig);
    write("config.yaml.before-fix-test.yaml", kConfig);
    write(".omra-config-check-12345.yaml", kConfig);
    write(".omra-config-check-12345.txt", "kept");
    write("notes-backup", "a file, not a folder: kept");
    fs::create_directories(data("config-backup-2/deeper"));
    write("config-backup-2/deeper/config.yaml", kConfig);
    fs::create_directories(data("old-backup"));
    write("old-backup/tmp.yaml", kRaw);
    write("omra-local.json", "{\"tun\": false}", 0644);
    write("native-webview.log", "[2026-01-01T00:00:00Z] native.start\n", 0666);
    write(".omra-system-proxy.json", "{}", 0664);
    // An earlier protected copy that the legacy file replaces.
    storage_->writeProtectedData("proxies: []\n", locations_.protectedRawConfigURL);
    fs::permissions(locations_.protectedRawConfigURL, fs::perms(0644));
  }

  test::TempDir home_;
  Locations locations_;
  test::MemoryLog log_;
  std::unique_ptr<ProtectedStorage> storage_;
};

TEST_F(LegacyMigrationsTest, AnOlderReleasesFilesEndProtectedAndASecondRunChangesNothing) {
  layOutOlderRelease();
  runMigrations();

  // Credentials: the token in the vault without its line feed; the oversized
  // file dropped unread; every plain credential file gone.
  auto token = storage_->credentialVaultData("token");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->view(), "secret-token");
  EXPECT_FALSE(storage_->credentialVaultData("auth_data"));
  for (const char* gone : {"token", "auth_data", "authorization", "xboard-local.json"}) EXPECT_FALSE(exists(gone)) << gone;

  // Configurations: in protected storage as fresh envelopes, plaintext gone.
  EXPECT_EQ(storage_->readProtectedData(locations_.protectedRawConfigURL), kRaw);
  EXPECT_EQ(storage_->readProtectedData(locations_.protectedConfigURL), kConfig);
  for (const auto& file : {locations_.protectedRawConfigURL, locations_.protectedConfigURL}) {
    const std::string onDisk = test::readText(file);
    EXPECT_EQ(onDisk.rfind("OMRA2\n", 0), 0u);
    EXPECT_EQ(onDisk.find("proxies"), std::string::npos);
  }

  // Leftovers: backup folders and plaintext copies gone, look-alikes kept.
  for (const char* gone : {"tmp.yaml", "config.yaml", "omra-full.yaml", "tmp.yaml.before-fix-test.yaml",
                           "config.yaml.before-fix-test.yaml", ".omra-config-check-12345.yaml", "config-backup-2",
                           "old-backup"}) {
    EXPECT_FALSE(exists(gone)) << gone;
  }
  EXPECT_TRUE(exists(".omra-config-check-12345.txt"));
  EXPECT_TRUE(exists("notes-backup"));

  // The sensitive files are closed to others (the look-alikes are not ours).
  auto modes = filesAndModes();
  for (const char* name : {"omra-local.json", "native-webview.log", ".omra-system-proxy.json", ".omra-subscribe.dat",
                           ".omra-config.dat", ".omra-credentials.dat", ".omra-vault-key.dat",
                           ".omra-config-key.dat"}) {
    ASSERT_TRUE(modes.contains(name)) << name;
    EXPECT_EQ(modes[name], 0600u) << name;
  }

  // Again: nothing left to do, nothing changes.
  std::map<std::string, std::string> before;
  // (The vault is sealed afresh whenever it is written; its content is checked below.)
  for (const auto& [name, mode] : modes)
    if (name != ".omra-credentials.dat") before[name] = test::readText(data(name));
  runMigrations();
  EXPECT_EQ(filesAndModes(), modes);
  for (const auto& [name, bytes] : before) EXPECT_EQ(test::readText(data(name)), bytes) << name;
  EXPECT_EQ(storage_->credentialVaultData("token")->view(), "secret-token");
}

TEST_F(LegacyMigrationsTest, AConfigurationWhoseProtectedCopyCannotBeWrittenIsKeptForTheNextStart) {
  write("tmp.yaml", kRaw, 0644);
  write("config.yaml", kConfig, 0644);
  // A folder where the protected copy of "tmp.yaml" goes: the atomic write
  // cannot replace it.
  fs::create_directories(locations_.protectedRawConfigURL / "in-the-way");

  runMigrations();
  EXPECT_EQ(test::readText(data("tmp.yaml")), kRaw);
  EXPECT_EQ(test::fileMode(data("tmp.yaml")), 0600u);
  EXPECT_EQ(count("native.config.migration.kept: tmp.yaml"), 1u);
  // The other pair is not held up by it.
  EXPECT_FALSE(exists("config.yaml"));
  EXPECT_EQ(storage_->readProtectedData(locations_.protectedConfigURL), kConfig);

  // Once the obstacle is gone, the next start finishes the move.
  fs::remove_all(locations_.protectedRawConfigURL);
  runMigrations();
  EXPECT_FALSE(exists("tmp.yaml"));
  EXPECT_EQ(storage_->readProtectedData(locations_.protectedRawConfigURL), kRaw);
}

TEST_F(LegacyMigrationsTest, ACredentialThatCannotBeStoredIsStillNotLeftInPlainText) {
  write("token", "secret-token\n");
  // A vault key file that cannot be used: the vault refuses to store.
  test::writeText(locations_.localVaultKeyURL, "not a key");
  runMigrations();
  EXPECT_FALSE(exists("token"));
  EXPECT_FALSE(storage_->credentialVaultData("token"));
}

TEST_F(LegacyMigrationsTest, LinksAreNeitherFollowedNorRead) {
  test::TempDir outside;
  test::writeText(outside / "secret", "not ours\n");
  fs::permissions(outside / "secret", fs::perms(0644));
  fs::create_symlink(outside / "secret", data("token"));
  fs::create_symlink(outside / "secret", data("omra-local.json"));
  fs::create_symlink(outside / "secret", data("config.yaml"));

  runMigrations();
  EXPECT_FALSE(storage_->credentialVaultData("token"));
  EXPECT_FALSE(exists("token"));
  EXPECT_FALSE(exists("config.yaml"));  // the link is removed, not what it names
  EXPECT_EQ(test::readText(outside / "secret"), "not ours\n");
  EXPECT_EQ(test::fileMode(outside / "secret"), 0644u);
}

TEST_F(LegacyMigrationsTest, AnEnvelopeThatCannotBeOpenedIsLoggedAndLeftAsItIs) {
  // An "OMRA2" envelope sealed under a key this installation no longer has.
  const std::string sealed = "OMRA2\n" + std::string("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9w");
  test::writeText(locations_.protectedConfigURL, sealed);
  runMigrations();
  EXPECT_EQ(count("native.config.encryption.migration.error: .omra-config.dat"), 1u);
  EXPECT_EQ(test::readText(locations_.protectedConfigURL), sealed);
}

}  // namespace
}  // namespace omra
