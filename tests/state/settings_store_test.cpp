/*
 * Exercises SettingsStore against a JSON settings file and a launch-entry file in a temporary
 * directory. The fixture builds a new store from the same two paths on each call, sharing the
 * memory log and a callback that reads last_ at read time, so a test can change the last selection
 * between reads. ensureLocalSettings is the repair step: it writes the nine defaults or fixes an
 * existing file, and reports whether the configuration must be rebuilt and whether the routing
 * profile changed. Reads never write, fall back to defaults on a bad file, take autoLaunch from
 * whether the entry file exists, and must notice every change to a cached file.
 */
#include "state/settings_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "state/json_file.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path settingsFile() const { return dir_ / "omra-local.json"; }
  std::filesystem::path agentFile() const { return dir_ / "agent.plist"; }
  SettingsStore store() {
    // The lambda captures this rather than a copy of last_, so each read sees the selection as it
    // is at that moment, even on a store built earlier.
    return SettingsStore(settingsFile(), agentFile(), log_, [this] { return last_; });
  }
  // Expects the file to exist and parse; use it only after a write has happened.
  Json stored() const { return *readJSONFile(settingsFile()); }
  // Shares its name with the store() that builds a SettingsStore; the argument is what tells the
  // two apart.
  void store(const Json& value) { writeJSON(value, settingsFile()); }

  test::TempDir dir_;
  test::MemoryLog log_;
  SettingsStore::LastSelection last_;
};

TEST_F(SettingsStoreTest, FirstStartWritesTheNineDefaults) {
  // With no file yet, the repair reports both a rebuild and a profile change, because every value
  // is new.
  const auto repair = store().ensureLocalSettings();
  EXPECT_TRUE(repair.configNeedsRebuild);
  EXPECT_TRUE(repair.routingProfileChanged);
  const Json s = stored();
  EXPECT_EQ(s, (Json{{"tun", false},
                     {"tunUserConfigured", false},
                     {"routingProfileVersion", 2026071316},
                     {"apiBase", ""},
                     {"mode", "rule"},
                     {"autoLaunch", false},
                     {"proxyEnabled", false},
                     {"lastSelectedProxyGroup", "SELECT"},
                     {"lastSelectedProxyName", ""}}));
  // The file is created readable and writable by its owner only.
  EXPECT_EQ(test::fileMode(settingsFile()), 0600u);
  // Sorted keys, pretty-printed.
  EXPECT_EQ(test::readText(settingsFile()).rfind("{\n  \"apiBase\"", 0), 0u);
}

TEST_F(SettingsStoreTest, RepairTable) {
  // A case gives the file as written, the two flags the repair must report, keys that must hold
  // these values afterwards, and whether the first log line must be the tun reset; the expected
  // values are checked one by one, not the whole file.
  const struct {
    const char* why;
    Json file;
    bool rebuild;
    bool profileChanged;
    Json expectSubset;
    bool tunLog;
  } cases[] = {
      {"tun on is reset and logged",
       {{"tun", true}, {"tunUserConfigured", true}, {"routingProfileVersion", 2026071316}},
       true, false, {{"tun", false}, {"tunUserConfigured", false}}, true},
      {"missing tunUserConfigured reset silently",
       {{"tun", false}, {"routingProfileVersion", 2026071316}},
       false, false, {{"tun", false}, {"tunUserConfigured", false}}, false},
      {"old version bumped",
       {{"tunUserConfigured", false}, {"routingProfileVersion", 2026071315}},
       true, true, {{"routingProfileVersion", 2026071316}}, false},
      {"version as a string counts as 0",
       {{"tunUserConfigured", false}, {"routingProfileVersion", "2026071316"}},
       true, true, {{"routingProfileVersion", 2026071316}}, false},
      {"fractional version truncated",
       {{"tunUserConfigured", false}, {"routingProfileVersion", 2026071316.9}},
       false, false, {{"routingProfileVersion", 2026071316.9}}, false},
      {"mode word normalized",
       {{"tunUserConfigured", false}, {"routingProfileVersion", 2026071316}, {"mode", "Global"}},
       false, false, {{"mode", "global"}}, false},
      {"unknown mode becomes rule",
       {{"tunUserConfigured", false}, {"routingProfileVersion", 2026071316}, {"mode", "fast"}},
       false, false, {{"mode", "rule"}}, false},
      {"unknown keys survive",
       {{"tunUserConfigured", false}, {"routingProfileVersion", 2026071316}, {"extra", {1, 2}}},
       false, false, {{"extra", {1, 2}}}, false},
      {"array file replaced by defaults", Json::array({1}), true, true, {{"mode", "rule"}}, false},
  };
  for (const auto& c : cases) {
    store(c.file);
    test::MemoryLog fresh;
    // Each case gets its own log, so messages[0] belongs to that case only; an empty last
    // selection keeps the callback out of the result.
    SettingsStore s(settingsFile(), agentFile(), fresh, [] { return SettingsStore::LastSelection{}; });
    const auto repair = s.ensureLocalSettings();
    EXPECT_EQ(repair.configNeedsRebuild, c.rebuild) << c.why;
    EXPECT_EQ(repair.routingProfileChanged, c.profileChanged) << c.why;
    const Json after = stored();
    // At least nine keys: missing defaults are added while unknown keys such as "extra" stay.
    EXPECT_EQ(after.size() >= 9, true) << c.why;
    for (const auto& [key, value] : c.expectSubset.items()) EXPECT_EQ(after[key], value) << c.why << " " << key;
    const auto messages = fresh.messages();
    // Only the case that finds tun switched on expects the reset line; the silent resets must log
    // nothing first.
    EXPECT_EQ(!messages.empty() && messages[0] == "native.tun.startup.resetOff", c.tunLog) << c.why;
  }
}

TEST_F(SettingsStoreTest, AutoLaunchFollowsTheLaunchAgent) {
  store({{"autoLaunch", true}, {"tunUserConfigured", false}, {"routingProfileVersion", 2026071316}});
  // The stored true is ignored while the agent file is absent; autoLaunch follows the file's
  // existence, not the JSON.
  EXPECT_EQ(store().readSettings()["autoLaunch"], false);
  test::writeText(agentFile(), "agent");
  EXPECT_EQ(store().readSettings()["autoLaunch"], true);
  store().ensureLocalSettings();
  // The repair writes back the value taken from the agent file, so the file on disk now agrees.
  EXPECT_EQ(stored()["autoLaunch"], true);
}

// One store, kept for the session: the entry is seen as it comes and goes,
// also where its directory is made after the store.
TEST_F(SettingsStoreTest, OneStoreSeesTheLaunchEntryComeAndGo) {
  // The entry's parent folders do not exist yet when the store is built.
  const auto entry = dir_ / "config" / "autostart" / "omra.desktop";
  SettingsStore settings(settingsFile(), entry, log_, [this] { return last_; });
  settings.ensureLocalSettings();
  EXPECT_EQ(settings.readSettings()["autoLaunch"], false);
  // A second read with nothing changed must give the same answer.
  EXPECT_EQ(settings.readSettings()["autoLaunch"], false);
  std::filesystem::create_directories(entry.parent_path());
  test::writeText(entry, "[Desktop Entry]");
  EXPECT_EQ(settings.readSettings()["autoLaunch"], true);
  EXPECT_EQ(settings.readSettings()["autoLaunch"], true);
  std::filesystem::remove(entry);
  EXPECT_EQ(settings.readSettings()["autoLaunch"], false);
  // The whole folder tree is removed and made again, and the same store must still find the new
  // entry.
  std::filesystem::remove_all(dir_ / "config");
  std::filesystem::create_directories(entry.parent_path());
  test::writeText(entry, "[Desktop Entry]");
  EXPECT_EQ(settings.readSettings()["autoLaunch"], true);
}

TEST_F(SettingsStoreTest, ReadsFallBackToDefaultsAndNeverWrite) {
  test::writeText(settingsFile(), "{not json");
  // Non-ASCII names check that the selection is passed through byte for byte.
  last_ = {"节点组", "节点"};
  const Json s = store().readSettings();
  EXPECT_EQ(s["lastSelectedProxyGroup"], "节点组");
  EXPECT_EQ(s["lastSelectedProxyName"], "节点");
  // A read over a broken file leaves it exactly as it was.
  EXPECT_EQ(test::readText(settingsFile()), "{not json");
  EXPECT_EQ(store().readModeSetting(), "rule");
  EXPECT_FALSE(store().readTunSetting());
}

TEST_F(SettingsStoreTest, SingleKeyWritersKeepTheRest) {
  // The mode word is one readModeSetting does not accept as stored; the write must leave it as
  // "direct".
  store({{"mode", "直连"}, {"custom", "kept"}});
  auto s = store();
  // Writing one key rewrites the whole file: the unknown "custom" key survives and the mode is
  // normalized on the way.
  s.persistProxyEnabled(true);
  const Json after = stored();
  EXPECT_EQ(after["proxyEnabled"], true);
  EXPECT_EQ(after["custom"], "kept");
  EXPECT_EQ(after["mode"], "direct");
  EXPECT_EQ(s.readModeSetting(), "direct");
}

// Reads keep the parsed file while it is unchanged (a file last modified
// more than a second ago); every kind of change must still be seen.
TEST_F(SettingsStoreTest, ReadsSeeEveryChangeOfTheFile) {
  SettingsStore settings = store();
  // Sets the modification time five minutes back, so the store may treat the file as settled and
  // keep its parsed copy.
  auto settle = [&] {
    std::filesystem::last_write_time(settingsFile(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  };
  store(Json{{"mode", "global"}, {"apiBase", "a"}});
  settle();
  EXPECT_EQ(settings.readModeSetting(), "global");
  EXPECT_EQ(settings.readSettings()["apiBase"], "a");

  // Our own write.
  settings.writeSetting("mode", "direct");
  // Our own write must be seen at once, before the file has settled.
  EXPECT_EQ(settings.readModeSetting(), "direct");
  settle();
  EXPECT_EQ(settings.readModeSetting(), "direct");

  // Another program replaces the file.
  store(Json{{"mode", "global"}, {"apiBase", "b"}});
  // A file replaced by another writer is seen before it settles.
  EXPECT_EQ(settings.readSettings()["apiBase"], "b");
  settle();
  EXPECT_EQ(settings.readSettings()["apiBase"], "b");

  // Another program rewrites it in place, same size.
  {
    std::string text;
    {
      std::ifstream in(settingsFile());
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = text.find("\"b\"");
    ASSERT_NE(at, std::string::npos);
    // at points at the opening quote, so at + 1 is the b inside it; the file keeps its size.
    text[at + 1] = 'c';
    // Opening with in and out does not truncate, so the file is rewritten in place with the same
    // size; only the content and time change.
    std::fstream out(settingsFile(), std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  EXPECT_EQ(settings.readSettings()["apiBase"], "c");

  // Removed, then broken: the defaults.
  std::filesystem::remove(settingsFile());
  // A file that has gone reads as the defaults.
  EXPECT_EQ(settings.readModeSetting(), "rule");
  {
    std::ofstream(settingsFile()) << "{broken";
  }
  // The broken file settles, so a kept result must still be the defaults.
  settle();
  EXPECT_EQ(settings.readSettings()["apiBase"], "");
  EXPECT_EQ(settings.readSettings()["apiBase"], "");
  // The in-memory defaults stay live under a kept file.
  last_ = {"G", "n"};
  // Defaults are built on every read, so the callback's new value shows even though the file
  // itself is unchanged.
  EXPECT_EQ(settings.readSettings()["lastSelectedProxyGroup"], "G");
}

TEST_F(SettingsStoreTest, FailedProxyEnabledWriteIsLogged) {
  // The write cannot replace a directory, so it fails.
  std::filesystem::create_directories(settingsFile());  // a directory where the file should be
  store().persistProxyEnabled(true);
  const auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 1u);
  // Exactly one line, which starts with this prefix followed by the error text.
  EXPECT_EQ(messages[0].rfind("native.proxyEnabled.save.error: ", 0), 0u);
}

}  // namespace
}  // namespace omra
