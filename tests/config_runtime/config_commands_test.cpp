// The configuration commands and the live mode change against the stand-in
// core on the system's ports, with real files in a temporary home.
#include "config/config_commands.h"

#include <gtest/gtest.h>

#include "config_world.h"
#include "core/core_contract.h"

namespace omra {
namespace {

using test::ConfigWorld;

// A world whose stored subscription is A, built and running in the core.
class RunningCore : public ::testing::Test {
 protected:
  RunningCore() : world_(ConfigWorld::Time::Real) {
    world_.expectCore();
    world_.storage.writeProtectedData(test::kSubscriptionA, world_.locations.protectedRawConfigURL);
    world_.stored.normalizeTmpYaml(false);
    started_ = world_.awaitValue<bool>([&](auto done) { world_.core.ensureMihomoRunning(std::move(done)); });
  }
  void SetUp() override { ASSERT_TRUE(started_); }

  Result<Json> putConfig(const Json& args) {
    return world_.await([&](auto done) { world_.commands.putConfig(args, std::move(done)); });
  }
  Result<Json> writeConfig(const Json& args) {
    return world_.await([&](auto done) { world_.commands.writeConfig(args, std::move(done)); });
  }
  std::string coreMode() {
    auto configs = world_.controllerGet("/configs");
    return configs.ok() ? configs.value().value("mode", "") : "<error>";
  }
  std::string globalSelection() {
    auto global = world_.controllerGet("/proxies/GLOBAL");
    return global.ok() ? global.value().value("now", "") : "<error>";
  }

  ConfigWorld world_;
  bool started_ = false;
};

TEST_F(RunningCore, AModeChangeReachesTheCoreAndIsStoredWithItsConfiguration) {
  world_.selection.set({"节点选择", "日本 02"});
  auto result = putConfig(Json::array({Json{{"routing_mode", "  Global Mode "}}}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value()["mode"], "global");  // the settings map
  EXPECT_EQ(coreMode(), "global");
  EXPECT_EQ(world_.settings.readModeSetting(), "global");
  EXPECT_EQ(globalSelection(), "日本 02");  // "GLOBAL" follows the last node
  const std::string config = world_.decrypted(world_.locations.protectedConfigURL);
  EXPECT_NE(config.find("\nmode: global\n"), std::string::npos);
  EXPECT_EQ(test::readText(world_.locations.lastGoodProtectedConfigURL),
            test::readText(world_.locations.protectedConfigURL));
  EXPECT_EQ(world_.log.matching("native.mode.set: "), std::vector<std::string>{"native.mode.set: global"});

  // And back, through "writeConfig" with a mode word; the runtime file is left for the next start.
  const std::string runtime = test::readText(world_.locations.configYamlURL);
  result = writeConfig(Json::array({"规则模式"}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(coreMode(), "rule");
  EXPECT_EQ(world_.settings.readModeSetting(), "rule");
  EXPECT_NE(world_.decrypted(world_.locations.protectedConfigURL).find("\nmode: rule\n"), std::string::npos);
  EXPECT_EQ(test::readText(world_.locations.configYamlURL), runtime);
}

TEST_F(RunningCore, AModeChangeThatCannotBeStoredPutsFilesAndCoreBack) {
  const auto settingsBefore = test::readText(world_.locations.settingsURL);
  // The configuration cannot be replaced: a directory stands in its place.
  std::filesystem::remove(world_.locations.protectedConfigURL);
  std::filesystem::create_directory(world_.locations.protectedConfigURL);
  auto result = putConfig(Json::array({"global"}));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().description().find(".omra-config.dat"), std::string::npos) << result.error().description();
  EXPECT_EQ(world_.log.matching("native.mode.save.error: ").size(), 1u);
  EXPECT_EQ(test::readText(world_.locations.settingsURL), settingsBefore);
  EXPECT_EQ(world_.settings.readModeSetting(), "rule");
  EXPECT_EQ(coreMode(), "rule");
  EXPECT_TRUE(world_.log.matching("native.mode.set: ").empty());
}

TEST_F(RunningCore, AGlobalModeWhoseGroupCannotFollowTheLastNodeIsUndone) {
  world_.selection.set({"节点选择", "已下线 99"});  // a node this subscription no longer has
  const auto before = world_.configurationFiles();
  auto result = putConfig(Json::array({"global"}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 400);  // the core's refusal of the selection
  // The mode had been stored with its configuration; all of it is back.
  EXPECT_EQ(world_.log.matching("native.mode.set: "), std::vector<std::string>{"native.mode.set: global"});
  EXPECT_EQ(world_.configurationFiles(), before);
  EXPECT_EQ(coreMode(), "rule");
}

TEST_F(RunningCore, AModeTheCoreRefusesChangesNothing) {
  const auto before = world_.configurationFiles();
  // Not a mode word of ours: sent as it is, and the core refuses it.
  auto result = putConfig(Json::array({Json{{"mode", "sideways"}}}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 400);
  EXPECT_EQ(world_.log.matching("native.config.update.error: ").size(), 1u);
  EXPECT_EQ(world_.configurationFiles(), before);
  EXPECT_EQ(coreMode(), "rule");
}

TEST_F(RunningCore, WriteConfigRoutesByItsArgument) {
  // A node name, as text or in a map, selects it.
  auto result = writeConfig(Json::array({"日本 02"}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);
  EXPECT_EQ(world_.selection.get().name, "日本 02");
  result = writeConfig(Json::array({Json{{"name", "香港 01"}}}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(world_.selection.get().name, "香港 01");
  // A mode word changes the mode.
  result = writeConfig(Json::array({"全局模式"}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(coreMode(), "global");
  // A subscription address runs the update (the server refuses it here).
  result = writeConfig(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 404);
  EXPECT_EQ(world_.server.seen().size(), 1u);
  // Anything else builds the stored subscription again and reloads the core.
  const pid_t pid = world_.core.currentProcess()->pid();
  result = writeConfig(Json::array());
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);
  EXPECT_EQ(world_.core.currentProcess()->pid(), pid);  // reloaded, not restarted
}

TEST_F(RunningCore, PutConfigRebuildsTheStoredSubscriptionAndReloads) {
  test::writeText(world_.locations.configYamlURL, "stale runtime\n");
  std::filesystem::remove(world_.locations.lastGoodProtectedConfigURL);
  auto result = putConfig(Json::array());
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);
  EXPECT_EQ(test::readText(world_.locations.configYamlURL), world_.decrypted(world_.locations.protectedConfigURL));
  EXPECT_EQ(test::readText(world_.locations.lastGoodProtectedConfigURL),
            test::readText(world_.locations.protectedConfigURL));
  EXPECT_TRUE(world_.getServers().contains("香港 01"));

  // A core that cannot come back answers "mihomo start timeout".
  world_.core.stopMihomoRuntime("test");
  test::PortOccupier occupier(34210);  // the core cannot take the program's proxy port
  result = putConfig(Json::array());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), bridgeError(2, "mihomo start timeout"));
}

TEST(ConfigCommands, AModeChangeWithoutACoreRejectsAndKeepsTheSettings) {
  ConfigWorld world(ConfigWorld::Time::Real);
  world.expectCore();
  const auto before = world.configurationFiles();
  auto result = world.await([&](auto done) { world.commands.putConfig(Json::array({"direct"}), std::move(done)); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), bridgeError(31, "mihomo not running"));
  EXPECT_EQ(world.configurationFiles(), before);
  // Without any configuration "putConfig" has nothing to reload.
  result = world.await([&](auto done) { world.commands.putConfig(Json::array(), std::move(done)); });
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);
  EXPECT_FALSE(world.core.currentProcess());
}

TEST(ConfigCommands, UpdateConfigWithAMapChangesTheCoreNotTheSubscription) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  // An empty map is an empty change: nothing to do, nothing downloaded.
  auto result = world.await([&](auto done) { world.commands.updateConfig(Json::array({Json::object()}), std::move(done)); });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), true);
  EXPECT_TRUE(world.server.seen().empty());
}

}  // namespace
}  // namespace omra
