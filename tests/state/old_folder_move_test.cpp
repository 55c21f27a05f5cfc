/*
 * Tests moveOldDataFolder, which carries each entry of an old data folder into separate data,
 * config and state folders. fillOldFolder writes the fixed kOldFolder list with its modes, and
 * differencesFromMoved and nothingLost compare the result against that same list, so one added
 * entry changes every check. OldFolderMoveTest runs twice: once inside the temporary home, and
 * once with the data folder on /dev/shm, where the move has to copy rather than rename. A step
 * callback lets a test throw Stop after any step, to prove that an interrupted move can be
 * resumed. Further tests cover a taken destination, a linked old folder, and how BaseDirectories
 * reads XDG variables and profiles.
 */
#include "state/old_folder_move.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "state/platform_profile.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// A folder on another file system (tmpfs), so that the move has to copy.
class OtherFileSystemDir {
 public:
  OtherFileSystemDir() {
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which SetUp treats as
    // having no second file system.
    char pattern[] = "/dev/shm/omra-move-test.XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~OtherFileSystemDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Equal st_dev values mean one device; if either stat fails, the function returns false.
bool sameFileSystem(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

struct Entry {
  const char* place;  // "data", "config" or "state"
  const char* name;   // relative to the folder
  const char* text;   // nullptr: a folder
  // These are the permission bits that fillOldFolder sets and that differencesFromMoved expects
  // after the move.
  unsigned mode;
};

// What an earlier release left, and where each entry belongs now.
const Entry kOldFolder[] = {
    {"config", "omra-local.json", "{\"mode\":\"global\"}", 0600},
    {"state", "native-webview.log", "line 2\n", 0600},
    {"state", "native-webview.log.1", "line 1\n", 0600},
    {"state", ".logsSanitizedV536", "", 0600},
    {"data", ".omra-subscribe.dat", "OMRA2\nsubscription", 0600},
    {"data", ".omra-credentials.dat", "OMRAV1vault", 0600},
    {"data", ".omra-vault-key.dat", "key", 0600},
    {"data", ".omra-disconnected", "", 0600},
    {"data", "Country.mmdb", "geo", 0644},
    {"data", "ruleset", nullptr, 0750},
    {"data", "ruleset/private.mrs", "rules", 0640},
};

struct Places {
  BaseDirectories directories;
  Locations locations;
};

Places placesIn(const fs::path& home, std::optional<fs::path> dataHome = std::nullopt) {
  // Starts from the standard folders under home; a given dataHome moves only the data folder,
  // which is how the tests place it on another file system.
  BaseDirectories directories = BaseDirectories::underHome(home);
  if (dataHome) directories.dataHome = *dataHome;
  return {directories, Locations::derive(directories, home / "resources")};
}

void fillOldFolder(const Locations& locations) {
  fs::create_directories(locations.oldDataFolderURL);
  for (const auto& entry : kOldFolder) {
    const auto path = locations.oldDataFolderURL / entry.name;
    if (entry.text) {
      test::writeText(path, entry.text);
    } else {
      fs::create_directory(path);
    }
  }
  // Modes are applied in a second pass, once every entry, including ruleset/private.mrs inside
  // ruleset, has been written.
  for (const auto& entry : kOldFolder) {
    fs::permissions(locations.oldDataFolderURL / entry.name, fs::perms(entry.mode));
  }
}

fs::path folderOf(const Locations& locations, const std::string& place) {
  if (place == "config") return locations.configDirURL;
  if (place == "state") return locations.stateDirURL;
  // Anything that is neither config nor state, meaning data, maps to appSupportURL.
  return locations.appSupportURL;
}

// Every entry's content and mode in the new places, or what is missing.
std::vector<std::string> differencesFromMoved(const Locations& locations) {
  std::vector<std::string> differences;
  for (const auto& entry : kOldFolder) {
    const auto path = folderOf(locations, entry.place) / entry.name;
    // Using symlink_status means a dangling link still counts as present rather than missing.
    if (!fs::exists(fs::symlink_status(path))) {
      differences.push_back(std::string("missing ") + entry.place + ":" + entry.name);
      continue;
    }
    if (test::fileMode(path) != entry.mode) differences.push_back(std::string("mode of ") + entry.name);
    // Folders have no text, so only their mode is compared.
    if (entry.text && test::readText(path) != entry.text) differences.push_back(std::string("text of ") + entry.name);
  }
  return differences;
}

// Whether every entry's content is somewhere: old folder, new place, or a journal name.
bool nothingLost(const Locations& locations) {
  for (const auto& entry : kOldFolder) {
    // Folders are skipped; only file contents are searched for.
    if (!entry.text) continue;
    const std::string name = entry.name;
    // For ruleset/private.mrs, top is ruleset and rest is /private.mrs, so the journal candidate
    // is .omra-moved.ruleset/private.mrs; for a top-level name, rest is empty.
    const std::string top = name.substr(0, name.find('/'));
    const std::string rest = name.find('/') == std::string::npos ? "" : name.substr(name.find('/'));
    const fs::path folder = folderOf(locations, entry.place);
    const fs::path candidates[] = {locations.oldDataFolderURL / name, folder / name,
                                   folder / (".omra-moved." + top + rest)};
    bool found = false;
    for (const auto& candidate : candidates) {
      // A candidate counts only if it is a regular file holding exactly the original text.
      found = found || (fs::is_regular_file(candidate) && test::readText(candidate) == entry.text);
    }
    if (!found) return false;
  }
  return true;
}

// Thrown from the step callback to cut the move short; as a type of its own, it is caught apart
// from any Error that the move raises.
struct Stop {};

struct FileSystems {
  const char* name;
  bool acrossFileSystems;
};

class OldFolderMoveTest : public ::testing::TestWithParam<FileSystems> {
 protected:
  // Across file systems, only the data home moves to the tmpfs folder; config and state stay under
  // the test home.
  Places places() {
    if (!GetParam().acrossFileSystems) return placesIn(home_.path());
    return placesIn(home_.path(), other_.path() / "share");
  }
  void SetUp() override {
    // The test is skipped when /dev/shm could not be used or shares the home's device, since the
    // copying path would then never run.
    if (GetParam().acrossFileSystems && (other_.path().empty() || sameFileSystem(other_.path(), home_.path()))) {
      GTEST_SKIP() << "no second file system at /dev/shm";
    }
  }
  test::TempDir home_;
  OtherFileSystemDir other_;
};

TEST_P(OldFolderMoveTest, MovesEveryEntryWithItsModeAndRemovesTheOldFolder) {
  const Places p = places();
  fillOldFolder(p.locations);
  const OldFolderMove move = moveOldDataFolder(p.locations);
  EXPECT_TRUE(move.found);
  EXPECT_TRUE(move.oldFolderRemoved);
  // The streamed message is evaluated only when the check fails, so front() is read only when kept
  // is non-empty.
  EXPECT_TRUE(move.kept.empty()) << move.kept.front();
  // There are eleven entries, but ruleset/private.mrs travels inside the ruleset folder, giving
  // 10.
  EXPECT_EQ(move.moved, 10u);  // the ruleset folder moves as one
  EXPECT_EQ(differencesFromMoved(p.locations), std::vector<std::string>{});
  // After the move, nothing is left under home/Library.
  EXPECT_FALSE(fs::exists(home_ / "Library")) << "the emptied Library folders stay behind";
  for (const auto& dir : {p.locations.appSupportURL, p.locations.configDirURL, p.locations.stateDirURL}) {
    EXPECT_EQ(test::fileMode(dir), 0700u) << dir;
  }
  // A second call finds no old folder, so the move happens only once.
  EXPECT_FALSE(moveOldDataFolder(p.locations).found);  // once
}

TEST_P(OldFolderMoveTest, AMoveStoppedAfterAnyStepLosesNothingAndTheNextStartFinishesIt) {
  size_t steps = 0;
  // Raises the stop point one step at a time until a run finishes without stopping; the callback
  // count of that run is the total number of steps.
  for (size_t stopAfter = 1;; ++stopAfter) {
    SCOPED_TRACE("stopped after step " + std::to_string(stopAfter));
    test::TempDir home;
    OtherFileSystemDir other;
    const Places p = GetParam().acrossFileSystems ? placesIn(home.path(), other.path() / "share") : placesIn(home.path());
    fillOldFolder(p.locations);
    size_t taken = 0;
    bool stopped = false;
    try {
      // Counts calls to the step callback and throws at the stopAfter-th one, leaving the move
      // part-way done.
      moveOldDataFolder(p.locations, [&] {
        if (++taken == stopAfter) throw Stop{};
      });
    } catch (const Stop&) {
      stopped = true;
    }
    if (!stopped) {
      steps = taken;
      break;
    }
    // Each file's text must still exist somewhere: in the old folder, in its new place, or under a
    // journal name.
    EXPECT_TRUE(nothingLost(p.locations));
    // A fresh call without a callback must finish the move with nothing kept.
    const OldFolderMove resumed = moveOldDataFolder(p.locations);
    EXPECT_TRUE(resumed.kept.empty()) << resumed.kept.front();
    EXPECT_FALSE(fs::exists(home / "Library"));
    EXPECT_EQ(differencesFromMoved(p.locations), std::vector<std::string>{});
    for (const auto& dir : {p.locations.appSupportURL, p.locations.configDirURL, p.locations.stateDirURL}) {
      // No name starting with .omra-mov may remain in any of the three folders after the resumed
      // move.
      for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".omra-mov", 0), std::string::npos) << entry.path();
      }
    }
  }
  // A rename per entry and the old folder's removal; the six data entries
  // copied across take four steps each.
  EXPECT_EQ(steps, GetParam().acrossFileSystems ? 6u * 4 + 4 + 1 : 10u + 1);
}

// The name generator labels each instance OneFileSystem or AcrossFileSystems in the test output.
INSTANTIATE_TEST_SUITE_P(Places, OldFolderMoveTest,
                         ::testing::Values(FileSystems{"OneFileSystem", false}, FileSystems{"AcrossFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OldFolderMove, AnEntryWhoseNewPlaceIsTakenStaysAndSoDoesTheOldFolder) {
  test::TempDir home;
  const Places p = placesIn(home.path());
  fillOldFolder(p.locations);
  // The new settings place already holds a file, so the old omra-local.json must not overwrite it.
  test::writeText(p.locations.settingsURL, "{\"mode\":\"rule\"}");
  const OldFolderMove move = moveOldDataFolder(p.locations);
  ASSERT_EQ(move.kept.size(), 1u);
  EXPECT_NE(move.kept[0].find("omra-local.json"), std::string::npos);
  EXPECT_FALSE(move.oldFolderRemoved);
  // Both copies keep their own text, and the other entries still move, as the credential vault
  // arriving in its new place shows.
  EXPECT_EQ(test::readText(p.locations.oldDataFolderURL / "omra-local.json"), "{\"mode\":\"global\"}");
  EXPECT_EQ(test::readText(p.locations.settingsURL), "{\"mode\":\"rule\"}");
  EXPECT_EQ(test::readText(p.locations.credentialVaultURL), "OMRAV1vault");
}

TEST(OldFolderMove, AnOldFolderThatIsALinkIsLeftAlone) {
  test::TempDir home;
  const Places p = placesIn(home.path());
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  test::writeText(elsewhere / ".omra-credentials.dat", "theirs");
  fs::create_directories(p.locations.oldDataFolderURL.parent_path());
  // The old folder is a link to a folder outside it that holds a credentials file.
  fs::create_directory_symlink(elsewhere, p.locations.oldDataFolderURL);
  const OldFolderMove move = moveOldDataFolder(p.locations);
  EXPECT_TRUE(move.found);
  EXPECT_EQ(move.moved, 0u);
  // There is one kept entry and no moves: the file behind the link stays, and no vault appears in
  // the new place.
  EXPECT_EQ(move.kept.size(), 1u);
  EXPECT_TRUE(fs::exists(elsewhere / ".omra-credentials.dat"));
  EXPECT_FALSE(fs::exists(p.locations.credentialVaultURL));
}

TEST(OldFolderMove, NoOldFolderNoChange) {
  test::TempDir home;
  const Places p = placesIn(home.path());
  EXPECT_FALSE(moveOldDataFolder(p.locations).found);
  // Without an old folder, not even the new data folder is created.
  EXPECT_FALSE(fs::exists(p.locations.appSupportURL));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Remembers any existing value, so the destructor can tell an unset variable from one that was
    // set, even to empty.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Points at the caller's string, which must outlive this object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BaseDirectories, TakesOnlyAbsoluteXdgVariables) {
  struct Case {
    const char* value;
    const char* expectedData;
  } cases[] = {{"/srv/data", "/srv/data"},
               {"", "/home/u/.local/share"},
               {"relative/data", "/home/u/.local/share"},
               {"./data", "/home/u/.local/share"}};
  // Each case sets all three variables to the same value, so an accepted value is used for all of
  // them.
  for (const auto& c : cases) {
    ScopedVariable data("XDG_DATA_HOME", c.value);
    ScopedVariable config("XDG_CONFIG_HOME", c.value);
    ScopedVariable state("XDG_STATE_HOME", c.value);
    const BaseDirectories d = BaseDirectories::fromEnvironment("/home/u");
    EXPECT_EQ(d.dataHome, c.expectedData) << c.value;
    // Only the absolute value is taken; empty and relative values fall back to the defaults under
    // /home/u.
    const bool taken = std::string(c.expectedData) == c.value;
    EXPECT_EQ(d.configHome, taken ? fs::path(c.value) : fs::path("/home/u/.config")) << c.value;
    EXPECT_EQ(d.stateHome, taken ? fs::path(c.value) : fs::path("/home/u/.local/state")) << c.value;
  }
}

TEST(BaseDirectories, AProfileThatNamesAHomeKeepsEverythingUnderIt) {
  // Set to a path outside the profile's home, to show that a named home overrides the environment.
  ScopedVariable data("XDG_DATA_HOME", "/srv/not-the-test-home");
  const PlatformProfile own = PlatformProfile::fromJson(Json{{"home", "h"}}, "/tmp/base");
  // A relative home is joined to the base path, giving h under /tmp/base.
  EXPECT_EQ(own.baseDirectories().dataHome, "/tmp/base/h/.local/share");
  const PlatformProfile named = PlatformProfile::fromJson(Json{{"home", "h"}, {"stateHome", "/var/s"}}, "/tmp/base");
  // An explicit stateHome wins over the home, while configHome still follows the home.
  EXPECT_EQ(named.baseDirectories().stateHome, "/var/s");
  EXPECT_EQ(named.baseDirectories().configHome, "/tmp/base/h/.config");
  // Without a home in the profile, the environment's XDG_DATA_HOME is used.
  EXPECT_EQ(PlatformProfile::fromJson(Json::object(), "/tmp/base").baseDirectories().dataHome, "/srv/not-the-test-home");
  // A default-built profile with only its home set derives every folder from that home.
  PlatformProfile built;  // as tests build one in code
  built.home = "/tmp/built";
  EXPECT_EQ(built.baseDirectories().stateHome, "/tmp/built/.local/state");
}

}  // namespace
}  // namespace omra
