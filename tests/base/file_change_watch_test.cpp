#include "base/file_change_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Each case starts from "watched" holding "old" and "other" beside it, does
// one thing, and says whether the watch must count it as a change of "watched".
struct Case {
  const char* name;
  std::function<void(const fs::path& dir)> act;
  bool change;
};

TEST(FileChangeWatch, CountsWhatChangesTheFileAndNothingElse) {
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, false},
      {"read", [](const fs::path& dir) { (void)test::readText(dir / "watched"); }, false},
      {"another file written", [](const fs::path& dir) { test::writeText(dir / "other", "x"); }, false},
      {"another file created and removed",
       [](const fs::path& dir) {
         test::writeText(dir / "new", "x");
         fs::remove(dir / "new");
       },
       false},
      {"written in place", [](const fs::path& dir) { test::writeText(dir / "watched", "new"); }, true},
      {"replaced by a rename",
       [](const fs::path& dir) {
         test::writeText(dir / "temporary", "new");
         fs::rename(dir / "temporary", dir / "watched");
       },
       true},
      {"renamed away", [](const fs::path& dir) { fs::rename(dir / "watched", dir / "elsewhere"); }, true},
      {"removed", [](const fs::path& dir) { fs::remove(dir / "watched"); }, true},
      {"mode changed", [](const fs::path& dir) { fs::permissions(dir / "watched", fs::perms(0640)); }, true},
      {"directory removed and made again",
       [](const fs::path& dir) {
         fs::remove_all(dir);
         fs::create_directory(dir);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path dir = root / "data";
    fs::create_directory(dir);
    test::writeText(dir / "watched", "old");
    test::writeText(dir / "other", "old");
    FileChangeWatch watch({dir / "watched"});
    const uint64_t before = watch.generation();
    EXPECT_EQ(watch.generation(), before) << "no change yet";
    c.act(dir);
    const uint64_t after = watch.generation();
    EXPECT_EQ(after != before, c.change);
    EXPECT_EQ(watch.generation(), after) << "a change counts once";
  }
}

// A file whose directory does not exist yet: the watch follows its path as it
// appears, and keeps watching the directory once it is there.
TEST(FileChangeWatch, FollowsAPathWhoseDirectoriesAppearLater) {
  test::TempDir root;
  const fs::path file = root / "config" / "autostart" / "entry.desktop";
  FileChangeWatch watch({file, root / "settings.json"});
  uint64_t last = watch.generation();
  auto changed = [&] {
    const uint64_t now = watch.generation();
    const bool result = now != last;
    last = now;
    return result;
  };
  test::writeText(root / "unrelated", "x");
  EXPECT_FALSE(changed());
  fs::create_directory(root / "config");
  EXPECT_TRUE(changed());
  fs::create_directory(root / "config" / "autostart");
  EXPECT_TRUE(changed());
  test::writeText(root / "config" / "autostart" / "another.desktop", "x");
  EXPECT_FALSE(changed());
  test::writeText(file, "entry");
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());
  fs::remove(file);
  EXPECT_TRUE(changed());
  test::writeText(root / "settings.json", "{}");  // the second file is watched too
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());
}

// A writer that keeps the file open is seen when it closes it.
TEST(FileChangeWatch, SeesAWriterThatKeepsTheFileOpenWhenItCloses) {
  test::TempDir dir;
  test::writeText(dir / "watched", "");
  FileChangeWatch watch({dir / "watched"});
  const uint64_t before = watch.generation();
  const int fd = ::open((dir / "watched").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line\n", 5), 5);
  ::close(fd);
  EXPECT_NE(watch.generation(), before);
}

}  // namespace
}  // namespace omra
