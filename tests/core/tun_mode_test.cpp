// The TUN switch in virtual time, against launcher scripts that play the
// privileged side and a loopback server in the place of the core's controller.
#include <gtest/gtest.h>

#include "state/json_file.h"
#include "tun_world.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
using test::TunWorld;

// Runs TunMode::setTun through world.drive, which advances virtual time until the completion
// fires. The Completion wrapper adapts drive's plain callback to the type setTun takes.
Result<Json> setTun(TunWorld& world, bool enabled) {
  return world.drive<Result<Json>>(
      [&](auto done) { world.tun->setTun(enabled, Completion<Result<Json>>(std::move(done))); });
}

// Protected files are read through storage, so their text is compared after decryption. A true
// answer needs a top-level "tun:" block whose next line is "enable: true". Any other text must
// hold the "enable: false" form, so a file with no tun block fails the test instead of counting as
// off.
bool configEnablesTun(TunWorld& world, const std::filesystem::path& file, bool encrypted = true) {
  const std::string text = encrypted ? world.storage.readProtectedData(file) : test::readText(file);
  if (text.find("\ntun:\n  enable: true\n") != std::string::npos) return true;
  EXPECT_NE(text.find("\ntun:\n  enable: false\n"), std::string::npos) << text;
  return false;
}

// A world with a stored subscription, built and running without TUN.
void runWithoutTun(TunWorld& world, const char* launcher) {
  // The script must be in place before the start below, since that start runs it as the launcher.
  world.launcher(launcher);
  world.storage.writeProtectedString(test::kRawSubscription, world.locations.protectedRawConfigURL);
  // Creates the settings file that later tests snapshot byte for byte before switching TUN.
  world.settings.ensureLocalSettings();
  world.stored.normalizeTmpYaml(false);
  ASSERT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->restartMihomoSerialized("start", std::move(done)); }));
}

// No raw subscription is stored here, so setTun can only record the setting: no core is started.
TEST(TunMode, WithoutASubscriptionOnlyTheSettingIsStored) {
  TunWorld world;
  world.launcher(test::kLauncherGrantsTun);
  auto answer = setTun(world, true);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value()["tun"], true);
  EXPECT_EQ(answer.value()["tunUserConfigured"], true);
  EXPECT_TRUE(world.settings.readTunSetting());
  EXPECT_EQ(world.countPrefix("native.mihomo.started: "), 0u);
}

// Both switches restart the core and call the reapply callback once each, so reapplied counts the
// switches that went through.
TEST(TunMode, OnAndOffAgainTheSettingsConfigurationAndCoreFollow) {
  TunWorld world;
  runWithoutTun(world, test::kLauncherGrantsTun);

  auto on = setTun(world, true);
  ASSERT_TRUE(on.ok()) << on.error().description();
  EXPECT_EQ(on.value()["tun"], true);
  EXPECT_EQ(on.value()["tunUserConfigured"], true);
  // TUN must reach three places: the protected configuration, its last-good copy, and the plain
  // config.yaml the launcher reads.
  EXPECT_TRUE(configEnablesTun(world, world.locations.protectedConfigURL));
  EXPECT_TRUE(configEnablesTun(world, world.locations.lastGoodProtectedConfigURL));
  EXPECT_TRUE(configEnablesTun(world, world.locations.configYamlURL, false));
  EXPECT_EQ(world.count("native.tun.set: true restart"), 1u);
  EXPECT_EQ(world.count("native.mihomo.tunSet"), 1u);
  EXPECT_EQ(world.reapplied, 1);
  EXPECT_TRUE(world.launcherAlive());
  // The core just started has TUN applied: finding it running restarts nothing.
  EXPECT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->ensureMihomoRunning(std::move(done)); }));
  EXPECT_EQ(world.count("native.mihomo.ensureTunRestart"), 0u);

  auto off = setTun(world, false);
  ASSERT_TRUE(off.ok()) << off.error().description();
  EXPECT_EQ(off.value()["tun"], false);
  EXPECT_FALSE(configEnablesTun(world, world.locations.protectedConfigURL));
  EXPECT_FALSE(configEnablesTun(world, world.locations.lastGoodProtectedConfigURL));
  EXPECT_EQ(world.count("native.tun.set: false restart"), 1u);
  // Three starts: the one in runWithoutTun, then one for each switch.
  EXPECT_EQ(world.countPrefix("native.mihomo.started: "), 3u);
  EXPECT_EQ(world.reapplied, 2);
  EXPECT_TRUE(world.launcherAlive());
}

TEST(TunMode, ACoreThatCameUpWithoutTunCountsAsARefusal) {
  TunWorld world;
  runWithoutTun(world, test::kLauncherGrantsTun);
  // With this cleared, /configs reports tun.enable false, so the core looks as if it ran without
  // TUN even though the launcher granted it.
  world.tunReported = false;  // the core had no rights: it runs with TUN off

  auto answer = setTun(world, true);
  ASSERT_TRUE(answer.ok()) << answer.error().description();
  EXPECT_EQ(answer.value()["tun"], false);
  EXPECT_EQ(world.count("native.tun.refused: core runs without TUN"), 1u);
  EXPECT_EQ(world.count("native.mihomo.tunCancelFallback"), 1u);
  EXPECT_FALSE(world.settings.readTunSetting());
  EXPECT_FALSE(configEnablesTun(world, world.locations.protectedConfigURL));
  // A refusal never reaches the reapply callback.
  EXPECT_EQ(world.reapplied, 0);
  EXPECT_TRUE(world.launcherAlive());
}

TEST(TunMode, ARefusedAuthorisationPutsEverythingBackAndTheCoreRunsWithoutTun) {
  TunWorld world;
  runWithoutTun(world, test::kLauncherRefusesTun);
  // Each probe waits for the launcher's answer: it ends (refused) or runs on.
  world.readiness = [&world] {
    auto process = world.lifecycle->currentProcess();
    // The refusing launcher exits 1 while the configuration enables TUN, so no probe answers.
    // After the rollback, the same script runs on and the probe succeeds again.
    return process && !process->waitFor(300ms);
  };
  // Raw bytes are kept, so the rollback must leave both files exactly as they were, not merely
  // equal in meaning.
  const std::string settingsBefore = test::readText(world.locations.settingsURL);
  const std::string configBefore = test::readText(world.locations.protectedConfigURL);

  auto answer = setTun(world, true);
  ASSERT_TRUE(answer.ok()) << answer.error().description();
  EXPECT_EQ(answer.value()["tun"], false);
  EXPECT_EQ(world.count("native.tun.admin.cancelled"), 1u);
  EXPECT_EQ(world.count("native.mihomo.wait.cancelled: tun authorization failed"), 1u);
  EXPECT_EQ(test::readText(world.locations.settingsURL), settingsBefore);
  EXPECT_EQ(test::readText(world.locations.protectedConfigURL), configBefore);
  EXPECT_FALSE(configEnablesTun(world, world.locations.configYamlURL, false));
  EXPECT_EQ(world.count("native.config.rollback.restart: true"), 1u);
  EXPECT_TRUE(world.launcherAlive());
  // After the rollback, the lifecycle no longer records TUN as applied to the running core.
  EXPECT_FALSE(world.lifecycle->tunRuntimeEnsured());
}

TEST(TunMode, ACoreThatDoesNotStartIsReportedAndThePreviousFilesAndCoreComeBack) {
  TunWorld world;
  runWithoutTun(world, test::kLauncherStaysUp);
  const std::string settingsBefore = test::readText(world.locations.settingsURL);
  const std::string configBefore = test::readText(world.locations.protectedConfigURL);
  // From here on, no core answers while TUN is asked for.
  world.readiness = [&world] {
    // Readiness is refused only while config.yaml enables TUN. Once the rollback rewrites it
    // without TUN, the restored core answers again.
    return world.launcherAlive() && !configEnablesTun(world, world.locations.configYamlURL, false);
  };

  const auto start = world.scheduler.now();
  auto answer = setTun(world, true);
  ASSERT_FALSE(answer.ok());
  // Code 32 marks a TUN start that failed. A settings write that fails gives another code, as the
  // last test checks.
  EXPECT_EQ(answer.error().code(), 32);
  EXPECT_EQ(answer.error().description(), "TUN configuration failed to start; previous setting restored");
  // No refusal marker is written by this launcher, so nothing ends the wait early and it runs to
  // its 30-second deadline. The refusal tests finish in less.
  EXPECT_GE(world.scheduler.now() - start, 30s);  // the whole start wait
  EXPECT_EQ(world.count("native.tun.admin.cancelled"), 0u);
  EXPECT_EQ(test::readText(world.locations.settingsURL), settingsBefore);
  EXPECT_EQ(test::readText(world.locations.protectedConfigURL), configBefore);
  EXPECT_EQ(world.count("native.config.rollback.restart: true"), 1u);
  EXPECT_TRUE(world.launcherAlive());
}

TEST(TunMode, ASettingThatCannotBeWrittenRejectsAndLeavesTheConfigurationAndCore) {
  TunWorld world;
  runWithoutTun(world, test::kLauncherGrantsTun);
  const std::string configBefore = test::readText(world.locations.protectedConfigURL);
  // A folder where the settings file goes: it cannot be replaced.
  std::filesystem::remove(world.locations.settingsURL);
  std::filesystem::create_directories(world.locations.settingsURL / "in-the-way");

  auto answer = setTun(world, true);
  ASSERT_FALSE(answer.ok());
  // The failure comes from writing the setting, before any start, so it is not the start-failure
  // code.
  EXPECT_NE(answer.error().code(), 32);
  EXPECT_EQ(test::readText(world.locations.protectedConfigURL), configBefore);
  // The single start is the one from runWithoutTun.
  EXPECT_EQ(world.countPrefix("native.mihomo.started: "), 1u);  // the core was not touched
  // No temporary configuration is left behind when the setting fails to write.
  EXPECT_FALSE(std::filesystem::exists(world.locations.tmpYamlURL));
}

}  // namespace
}  // namespace omra
