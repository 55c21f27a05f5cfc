// The core the package's launcher may hand network rights: opened once,
// checked through its descriptor, and that descriptor is what runs; and a
// core so started can start no other program.
#include "launcher/checked_core.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "launcher/core_sandbox.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// A folder only root may change (for tests run as root), under /var/lib.
std::unique_ptr<test::TempDir> rootOnlyFolder() {
  if (::geteuid() != 0) return nullptr;
  auto dir = std::make_unique<test::TempDir>("/var/lib");
  fs::permissions(dir->path(), fs::perms(0755));
  return dir;
}

bool sameFile(int fd, const fs::path& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Runs `body` in a child process and returns its exit status (128 + signal).
template <typename Body>
int inChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CheckedCore, OnlyAFileInFoldersOnlyRootMayChangeIsKept) {
  test::TempDir mine;  // under /tmp: anyone may add to it
  fs::permissions(mine.path(), fs::perms(0755));
  test::writeText(mine / "mihomo", "#!/bin/sh\n");
  fs::permissions(mine / "mihomo", fs::perms(0755));
  fs::create_symlink("/bin/sh", mine / "sh-link");
  fs::create_symlink("/usr/bin", mine / "bin");  // a user's PATH entry that leads to a system folder
  const struct {
    fs::path path;
    const char* refusal;  // null: kept
  } cases[] = {
      {"/bin/sh", nullptr},
      {"/usr/bin/../bin/sh", nullptr},
      {mine / "mihomo", "can be replaced by users other than root"},
      {mine / "sh-link", "can be replaced by users other than root"},
      {mine / "bin/sh", "can be replaced by users other than root"},
      {"/etc/passwd", "is not executable"},
      {"/usr/bin", "is a folder"},
      {"/usr/bin/no-such-core", "cannot be looked up"},
      {"bin/sh", "not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto core = launcher::CheckedCore::open(c.path);
    EXPECT_EQ(core.ok(), c.refusal == nullptr) << core.refusal();
    if (c.refusal) {
      EXPECT_NE(core.refusal().find(c.refusal), std::string::npos) << core.refusal();
    } else {
      EXPECT_TRUE(sameFile(core.fd(), c.path));
    }
  }
}

TEST(CheckedCore, LinksAndFilesOfARootOnlyFolderAreJudgedByWhatTheyLeadTo) {
  auto root = rootOnlyFolder();
  if (!root) GTEST_SKIP() << "needs root";
  fs::create_directories(*root / "cores");
  fs::copy_file("/bin/true", *root / "cores/mihomo");
  fs::create_symlink("../cores/mihomo", *root / "cores/linked");
  fs::create_directories(*root / "open");
  fs::permissions(*root / "open", fs::perms(0777));
  fs::copy_file("/bin/true", *root / "open/mihomo");
  fs::create_symlink("../open/mihomo", *root / "cores/into-open");
  fs::copy_file("/bin/true", *root / "cores/group-writable");
  fs::permissions(*root / "cores/group-writable", fs::perms(0775));
  fs::copy_file("/bin/true", *root / "cores/nobodys");
  ASSERT_EQ(::chown((*root / "cores/nobodys").c_str(), 65534, 65534), 0);
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"cores/mihomo", true},        {"cores/linked", true},
      {"cores/into-open", false},    {"open/mihomo", false},
      {"cores/group-writable", false}, {"cores/nobodys", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcher::CheckedCore::open(*root / c.name).ok(), c.kept);
  }
}

TEST(CheckedCore, WhatRunsIsWhatWasCheckedEvenWhenTheNameIsRepointedAfterwards) {
  auto root = rootOnlyFolder();
  if (!root) GTEST_SKIP() << "needs root";
  fs::copy_file("/bin/true", *root / "true");
  fs::copy_file("/bin/false", *root / "false");
  fs::create_symlink("true", *root / "mihomo");
  const auto core = launcher::CheckedCore::open(*root / "mihomo");
  ASSERT_TRUE(core.ok()) << core.refusal();
  fs::remove(*root / "mihomo");
  fs::create_symlink("false", *root / "mihomo");
  const int status = inChild([&] {
    char* argv[] = {const_cast<char*>("clash.mihomo"), nullptr};
    ::execveat(core.fd(), "", argv, environ, AT_EMPTY_PATH);
    return 99;
  });
  EXPECT_EQ(status, 0) << "the repointed name ran, not the checked file";
}

TEST(CoreSandbox, TheCheckedCoreRunsAndNothingItStartsDoes) {
  const int shell = ::open("/bin/sh", O_PATH | O_CLOEXEC);
  const int other = ::open("/bin/true", O_PATH | O_CLOEXEC);
  ASSERT_GE(shell, 0);
  ASSERT_GE(other, 0);
  // Before the core's own start, under the filter: no other program by name
  // or by descriptor.
  const int refused = inChild([&] {
    if (!launcher::allowNoProgramBut(shell)) return 2;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ::execv("/bin/true", argv);
    if (errno != EPERM) return 3;
    ::execveat(other, "", argv, environ, AT_EMPTY_PATH);
    if (errno != EPERM) return 4;
    return 0;
  });
  EXPECT_EQ(refused, 0);
  // The core itself starts; what it starts (here the shell's command) does not.
  const int started = inChild([&] {
    if (!launcher::allowNoProgramBut(shell)) return 2;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("/bin/true; exit $?"), nullptr};
    ::execveat(shell, "", argv, environ, AT_EMPTY_PATH);
    return 5;
  });
  EXPECT_EQ(started, 126) << "the shell ran /bin/true (126: it could not execute it)";
  ::close(shell);
  ::close(other);
}

}  // namespace
}  // namespace omra
