/*
 * Checks how leftover files are recognised and cleared. isLeftoverFileName accepts dot-prefixed
 * names ending in .tmp- plus hex digits, and .omra-config-check- names with an id and a .yaml
 * ending. removeLeftoverFiles deletes only regular files with such names in one folder and returns
 * how many it removed.
 */
#include "state/leftover_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

TEST(LeftoverFiles, NamesOfInterruptedWritesAndCheckScratchFiles) {
  const struct {
    const char* name;
    bool leftover;
  } cases[] = {
      {".omra-local.json.tmp-1f3a9c0d", true},
      {"..omra-runtime-config.yaml.tmp-0", true},
      {".native-webview.log.tmp-ffffffffffffffff", true},
      {".omra-config-check-0F3A9C6E-1B2D-4E5F-8A9B-0C1D2E3F4A5B.yaml", true},
      {"omra-local.json", false},
      {".omra-local.json", false},
      {".omra-local.json.tmp-", false},
      {".omra-local.json.tmp-xyz", false},
      {"x.tmp-12", false},
      {".omra-config-check-.yaml", false},
      {".omra-config-check-1.yml", false},
  };
  // The cases trace the rule: a leading dot and at least one hex digit after .tmp- are required,
  // so x.tmp-12, a bare .tmp- and .tmp-xyz all fail; a config check needs a non-empty id and the
  // .yaml ending.
  for (const auto& c : cases) EXPECT_EQ(isLeftoverFileName(c.name), c.leftover) << c.name;
}

TEST(LeftoverFiles, StartUpRemovesOnlyLeftoverRegularFiles) {
  test::TempDir dir;
  writeFileAtomically(dir / "omra-local.json", "{}");
  writeFileAtomically(dir / ".omra-local.json.tmp-1f3a9c0d", "{\"half\":");
  writeFileAtomically(dir / ".omra-config-check-AB12.yaml", "port: 1");
  // A directory and a symbolic link are given leftover names too, so the test proves that removal
  // checks the file type and not just the name.
  std::filesystem::create_directory(dir / ".cache.tmp-ab");
  std::filesystem::create_symlink(dir / "omra-local.json", dir / ".link.tmp-cd");

  // Of the five entries, only the two leftover regular files go, hence a count of 2.
  EXPECT_EQ(removeLeftoverFiles(dir.path()), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir / "omra-local.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".omra-local.json.tmp-1f3a9c0d"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".omra-config-check-AB12.yaml"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".cache.tmp-ab"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".link.tmp-cd"));
  // A folder that does not exist yields zero rather than an error.
  EXPECT_EQ(removeLeftoverFiles(dir / "missing"), 0u);
}

}  // namespace
}  // namespace omra
