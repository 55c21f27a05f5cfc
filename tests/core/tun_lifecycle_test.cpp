// How the core lifecycle treats TUN, in virtual time: a TUN core is restarted,
// never reloaded; the launcher's end says nothing about a privileged core; the
// first TUN core found running is restarted once; a refused authorisation
// ends the wait, and one found before a start turns TUN off.
#include <gtest/gtest.h>

#include "tun_world.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
using test::TunWorld;

bool reloadSent(const std::vector<std::string>& seen) {
  return std::find(seen.begin(), seen.end(), std::string("PUT ") + core::kForceReloadPath) != seen.end();
}

TEST(TunLifecycle, WithTunOnAConfigurationIsAppliedByARestartNeverByAReload) {
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "TUN on" : "TUN off");
    TunWorld world;
    world.launcher(test::kLauncherStaysUp);
    ASSERT_TRUE(world.startWithTun(tun));

    EXPECT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->reloadOrRestartMihomo(std::move(done)); }));
    // The running core answers either way; only without TUN is it asked to reload.
    EXPECT_EQ(reloadSent(world.seen()), !tun);
    EXPECT_EQ(world.count("native.mihomo.restartForTun"), tun ? 1u : 0u);
    EXPECT_EQ(world.countPrefix("native.mihomo.started: "), tun ? 2u : 1u);
  }
}

TEST(TunLifecycle, TheLaunchersEndEndsTheWaitOnlyWithoutTun) {
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "TUN on" : "TUN off");
    TunWorld world;
    world.launcher(test::kLauncherEndsAtOnce);
    world.storage.writeProtectedString(test::kRawSubscription, world.locations.protectedRawConfigURL);
    world.stored.normalizeTmpYaml(false);
    world.settings.writeSetting("tun", tun);
    // With TUN the launcher may hand the core over and end: here the core
    // answers from the fourth probe after its launcher has gone. Without TUN
    // nothing answers.
    auto probesAfterExit = std::make_shared<std::atomic<int>>(0);
    world.readiness = [&world, tun, probesAfterExit] {
      auto process = world.lifecycle->currentProcess();
      if (!process) return false;
      process->waitFor(2000ms);
      return tun && !process->isRunning() && ++*probesAfterExit > 3;
    };
    const auto start = world.scheduler.now();
    const bool started =
        world.driveBool([&](Completion<bool> done) { world.lifecycle->restartMihomoSerialized("start", std::move(done)); });
    EXPECT_EQ(started, tun);
    EXPECT_EQ(world.count("native.mihomo.wait.cancelled: core exited"), tun ? 0u : 1u);
    EXPECT_LT(world.scheduler.now() - start, 30s);  // neither waited for the deadline
  }
}

TEST(TunLifecycle, TheFirstTunCoreFoundRunningIsRestartedOnce) {
  TunWorld world;
  world.launcher(test::kLauncherStaysUp);
  world.storage.writeProtectedString(test::kRawSubscription, world.locations.protectedRawConfigURL);
  world.stored.normalizeTmpYaml(true);
  world.settings.writeSetting("tun", true);
  ASSERT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->restartMihomoSerialized("start", std::move(done)); }));
  ASSERT_EQ(world.countPrefix("native.mihomo.started: "), 1u);

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->ensureMihomoRunning(std::move(done)); }));
  }
  EXPECT_EQ(world.count("native.mihomo.ensureTunRestart"), 1u);
  EXPECT_EQ(world.countPrefix("native.mihomo.started: "), 2u);

  // Stopping forgets it: the next TUN core found running is restarted again.
  world.lifecycle->stopMihomoRuntime("disconnect");
  ASSERT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->restartMihomoSerialized("start", std::move(done)); }));
  EXPECT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->ensureMihomoRunning(std::move(done)); }));
  EXPECT_EQ(world.count("native.mihomo.ensureTunRestart"), 2u);
}

TEST(TunLifecycle, ARefusedAuthorisationEndsTheWaitBeforeItsDeadline) {
  TunWorld world;
  world.launcher(test::kLauncherRefusesTun);
  world.storage.writeProtectedString(test::kRawSubscription, world.locations.protectedRawConfigURL);
  world.stored.normalizeTmpYaml(true);
  world.settings.writeSetting("tun", true);
  // Nothing answers; the first probe comes once the launcher has given its answer.
  world.readiness = [&world] {
    if (auto process = world.lifecycle->currentProcess()) process->waitFor(2000ms);
    return false;
  };
  const auto start = world.scheduler.now();
  EXPECT_FALSE(world.driveBool([&](Completion<bool> done) { world.lifecycle->restartMihomoSerialized("start", std::move(done)); }));
  EXPECT_EQ(world.count("native.mihomo.wait.cancelled: tun authorization failed"), 1u);
  EXPECT_LT(world.scheduler.now() - start, 30s);
  EXPECT_TRUE(world.privileged.tunAdminAuthorizationFailed());
}

TEST(TunLifecycle, ARefusalFoundBeforeAStartTurnsTunOffAndRebuildsTheConfiguration) {
  TunWorld world;
  world.launcher(test::kLauncherStaysUp);
  world.storage.writeProtectedString(test::kRawSubscription, world.locations.protectedRawConfigURL);
  world.stored.normalizeTmpYaml(true);
  world.settings.writeSetting("tun", true);
  test::writeText(world.locations.appSupportURL / core::kTunCancelMarkerName, "");

  // No core answers yet: the rollback comes first, then a start without TUN.
  EXPECT_TRUE(world.driveBool([&](Completion<bool> done) { world.lifecycle->ensureMihomoRunning(std::move(done)); }));
  EXPECT_EQ(world.count("native.tun.admin.rollback.startup"), 1u);
  EXPECT_FALSE(world.settings.readTunSetting());
  const std::string config = world.storage.readProtectedData(world.locations.protectedConfigURL);
  EXPECT_NE(config.find("tun:\n  enable: false"), std::string::npos);
  EXPECT_EQ(world.count("native.mihomo.start"), 1u);
  EXPECT_EQ(world.count("native.mihomo.ensureTunRestart"), 0u);
}

// After SIGTERM a TUN core gets a few seconds to take its routes down before
// it is killed; any other core a quarter of a second. Here pkill is
// /bin/true, so a core always seems to run on and the whole wait passes.
TEST(TunLifecycle, AStoppedTunCoreGetsAFewSecondsBeforeTheKill) {
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "TUN on" : "TUN off");
    TunWorld world;
    world.launcher(test::kLauncherStaysUp);
    ASSERT_TRUE(world.startWithTun(tun));
    const size_t before = world.scheduler.sleepsRequested().size();
    const auto stopped = world.scheduler.now();
    world.lifecycle->stopMihomoRuntime("disconnect");
    const auto sleeps = world.scheduler.sleepsRequested();
    const std::vector<Scheduler::Duration> expected = tun ? std::vector<Scheduler::Duration>(50, 100ms)
                                                          : std::vector<Scheduler::Duration>{250ms};
    EXPECT_EQ(std::vector<Scheduler::Duration>(sleeps.begin() + static_cast<std::ptrdiff_t>(before), sleeps.end()),
              expected);
    EXPECT_EQ(world.scheduler.now() - stopped, tun ? Scheduler::Duration(5s) : Scheduler::Duration(250ms));
  }
}

}  // namespace
}  // namespace omra
