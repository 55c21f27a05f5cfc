/*
 * Checks the file helpers that guard private state. Markers are created empty with mode 0600 and
 * are never made through links or onto directories. The data directory is tightened to 0700 even
 * when it already exists. Copies replace their destination or throw Error, and JSON is written
 * with sorted keys and mode 0600. A last test checks how words map to a routing mode through
 * normalizedMihomoMode. Each test works in its own TempDir, so no state carries from one test to
 * the next.
 */
#include "state/file_guards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/error.h"
#include "state/json_file.h"
#include "state/routing_mode.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

TEST(SecureMarker, CreatesEmptyPrivateFiles) {
  test::TempDir dir;
  const auto marker = dir / ".omra-disconnected";
  EXPECT_TRUE(createSecureMarker(marker));
  EXPECT_EQ(test::fileMode(marker), 0600u);
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  // Opening the marker to 0777 proves that a second call tightens an existing regular file rather
  // than failing on it.
  std::filesystem::permissions(marker, std::filesystem::perms::all);
  EXPECT_TRUE(createSecureMarker(marker));  // existing regular file: tightened
  EXPECT_EQ(test::fileMode(marker), 0600u);
  // A plain regular file made by createSecureMarker is removed, as the following check proves.
  removeSecureMarkerIfOwned(marker);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SecureMarker, NeverFollowsOrRemovesLinksAndDirectories) {
  test::TempDir dir;
  const auto target = dir / "target";
  const auto link = dir / "link";
  // The link points at a path that does not exist yet, so following it would create target; the
  // checks below prove that neither the link nor its target is touched.
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(createSecureMarker(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(target));
  removeSecureMarkerIfOwned(link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  const auto directory = dir / "dir";
  std::filesystem::create_directory(directory);
  // A directory is refused by createSecureMarker and left standing by removeSecureMarkerIfOwned.
  EXPECT_FALSE(createSecureMarker(directory));
  removeSecureMarkerIfOwned(directory);
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  // An absent path must not throw.
  removeSecureMarkerIfOwned(dir / "absent");  // nothing to do, nothing thrown
}

TEST(DataDirectory, IsCreatedAndTightenedTo0700) {
  test::TempDir dir;
  const auto data = dir / ".local" / "share" / "omra";
  // The intermediate .local/share folders do not exist in a fresh TempDir, so createDataDirectory
  // has to make them as well.
  createDataDirectory(data);
  EXPECT_EQ(test::fileMode(data), 0700u);
  // Widening to 0777 and calling again proves that an existing directory is tightened, not just a
  // new one.
  std::filesystem::permissions(data, std::filesystem::perms::all);
  createDataDirectory(data);
  EXPECT_EQ(test::fileMode(data), 0700u);
}

TEST(CopyItemReplacing, ReplacesTheDestinationAndReportsFailure) {
  test::TempDir dir;
  test::writeText(dir / "a", "new");
  test::writeText(dir / "b", "old");
  copyItemReplacing(dir / "a", dir / "b");
  EXPECT_EQ(test::readText(dir / "b"), "new");
  // A missing source makes copyItemReplacing throw Error, and protectFile throws Error for a
  // missing file too.
  EXPECT_THROW(copyItemReplacing(dir / "missing", dir / "c"), Error);
  EXPECT_THROW(protectFile(dir / "missing"), Error);
}

TEST(WriteJSON, SortsKeysAndTightensAnExistingFile) {
  test::TempDir dir;
  const auto file = dir / "x.json";
  test::writeText(file, "{}");
  ::chmod(file.c_str(), 0644);
  // The keys are given as b then a, and the written text must list a first; the file started at
  // 0644, so the mode check proves that writeJSON narrows an existing file.
  writeJSON(Json{{"b", 1}, {"a", 2}}, file);
  const std::string text = test::readText(file);
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_EQ(test::fileMode(file), 0600u);
}

TEST(NormalizedMihomoMode, MapsEverySupportedWord) {
  // Matching ignores case and surrounding whitespace, accepts words in several scripts, and
  // accepts a word with or without a following mode word.
  const std::pair<const char*, const char*> cases[] = {
      {"global", "global"}, {" GLOBAL \n", "global"}, {"全局模式", "global"}, {"グローバル", "global"},
      {"글로벌 모드", "global"}, {"rule", "rule"}, {"Rules", "rule"}, {"規則模式", "rule"},
      {"규칙 모드", "rule"}, {"rule mode", "rule"}, {"直连", "direct"}, {"ダイレクトモード", "direct"},
      {"직접", "direct"}, {"Direct Mode", "direct"},
  };
  for (const auto& [word, mode] : cases) EXPECT_EQ(normalizedMihomoMode(word), std::string(mode)) << word;
  // Near misses are refused: the empty string, an unknown word, a word glued to mode without a
  // space, and a word with a space inside it; a missing value also gives no mode.
  for (const char* word : {"", "auto", "globalmode", "全 局"}) EXPECT_FALSE(normalizedMihomoMode(word)) << word;
  EXPECT_FALSE(normalizedMihomoMode(std::nullopt));
}

}  // namespace
}  // namespace omra
