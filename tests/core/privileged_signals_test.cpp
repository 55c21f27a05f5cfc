/*
 * Tests PrivilegedSignals, which reads marker files in a data folder and pid files in a privileged
 * folder that every user shares. The fixture gives each test a fresh temporary folder, a
 * VirtualScheduler that records requested sleeps instead of sleeping, and a memory log. A stop
 * request writes the stop marker and then waits in 100 ms steps while a pid file of this user's
 * names a live core. With no such file it removes the marker and does not wait. The tests use
 * "sleep" copied as "clash.mihomo" to stand for a live core.
 */
#include "core/privileged_signals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <unistd.h>

#include "base/process.h"
#include "base/virtual_scheduler.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

class PrivilegedSignalsTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path privileged() const { return dir_ / "privileged"; }
  // Pid files are named run-<uid>-<rest>.pid: for uid 1000 and the default rest this is
  // privileged/run-1000-abc.pid.
  std::filesystem::path pidFile(uid_t uid, const std::string& rest = "abc") const {
    return privileged() / ("run-" + std::to_string(uid) + "-" + rest + ".pid");
  }
  void SetUp() override { std::filesystem::create_directories(data()); }
  void TearDown() override {
    if (core_) {
      core_->kill();
      core_->wait();
    }
  }
  // A live process under the core's name: the system's "sleep" copied as
  // "clash.mihomo". Its pid.
  pid_t liveCore() {
    const auto bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    // Copying gives the process the core's name; the "not a core" case below shows that a live
    // process under another name is not counted.
    std::filesystem::copy_file("/bin/sleep", bin / "clash.mihomo");
    ProcessOptions options;
    options.executable = bin / "clash.mihomo";
    options.arguments = {"600"};
    core_ = ChildProcess::start(options);
    return core_->pid();
  }
  // A pid file of this user's for `pid`.
  std::filesystem::path ownPidFile(pid_t pid) const { return pidFile(::getuid(), std::to_string(pid)); }

  test::TempDir dir_;
  std::shared_ptr<ChildProcess> core_;
  VirtualScheduler clock_;
  test::MemoryLog log_;
  // Declared after dir_, clock_ and log_ because its initializer reads all three, and members are
  // built in declaration order.
  PrivilegedSignals signals_{data(), privileged(), clock_, log_};
};

TEST_F(PrivilegedSignalsTest, AuthorisationFailsOnlyOnCancelWithoutOk) {
  EXPECT_FALSE(signals_.tunAdminAuthorizationFailed());
  test::writeText(data() / ".omra-tun-cancel", "");
  EXPECT_TRUE(signals_.tunAdminAuthorizationFailed());
  test::writeText(data() / ".omra-tun-admin.ok", "");
  EXPECT_FALSE(signals_.tunAdminAuthorizationFailed());
}

// Each planted file misses one part of the name rule: another uid, a .txt ending, or a leading
// dot. So nothing counts as this user's core, and the stop removes its marker and returns without
// one sleep.
TEST_F(PrivilegedSignalsTest, WithoutOwnPidFilesTheStaleMarkerIsRemoved) {
  test::writeText(pidFile(::getuid() + 1), "1");
  test::writeText(privileged() / ("run-" + std::to_string(::getuid()) + "-x.txt"), "1");
  test::writeText(privileged() / (".run-" + std::to_string(::getuid()) + "-x.pid"), "1");
  test::writeText(signals_.stopMarker(), "");
  signals_.signalPrivilegedMihomoStop();
  EXPECT_FALSE(std::filesystem::exists(signals_.stopMarker()));
  EXPECT_TRUE(clock_.sleepsRequested().empty());
}

// The core never ends, so the stop polls 20 times at 100 ms, gives up at 2 s and leaves the marker
// in place.
TEST_F(PrivilegedSignalsTest, APidFileThatNeverGoesAwayEndsTheWaitAfterTwoSeconds) {
  test::writeText(ownPidFile(liveCore()), "");
  const auto start = clock_.now();
  signals_.signalPrivilegedMihomoStop();
  EXPECT_TRUE(std::filesystem::exists(signals_.stopMarker()));  // left for the caller's clean-up
  EXPECT_EQ(clock_.now() - start, 2s);
  EXPECT_EQ(clock_.sleepsRequested().size(), 20u);
  EXPECT_EQ(clock_.sleepsRequested().front(), 100ms);
}

TEST_F(PrivilegedSignalsTest, ARefusedMarkerIsLogged) {
  test::writeText(ownPidFile(liveCore()), "");
  // A link at the marker's path makes the marker write fail; the stop logs the refusal and does
  // not wait for the core.
  std::filesystem::create_directory_symlink(dir_.path(), signals_.stopMarker());
  signals_.signalPrivilegedMihomoStop();
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"native.tun.stopMarker.rejected"});
  EXPECT_TRUE(clock_.sleepsRequested().empty());
}

// The privileged folder is shared by every user: only a file of this user's
// naming a live core of this user's stands for a running core, so nothing
// another user plants (or a stale file) holds up a stop.
TEST_F(PrivilegedSignalsTest, OnlyOwnFilesOfLiveCoresAreWaitedFor) {
  const pid_t core = liveCore();
  std::filesystem::create_directories(privileged());
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> plant;
  };
  const Case cases[] = {
      {"another user's file naming a live core",
       [&] {
         const auto file = ownPidFile(core);
         test::writeText(file, "");
         // Only root may give a file to another uid; an empty path reports that the change was
         // refused.
         if (::lchown(file.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) != 0) return std::filesystem::path();
         return file;
       }},
      {"a link to an own file",
       [&] {
         const auto target = privileged() / "elsewhere";
         test::writeText(target, "");
         std::filesystem::create_symlink(target, ownPidFile(core));
         return ownPidFile(core);
       }},
      {"a process that is not a core", [&] { test::writeText(ownPidFile(::getpid()), ""); return ownPidFile(::getpid()); }},
      {"a process that has ended", [&] { test::writeText(ownPidFile(999999999), ""); return ownPidFile(999999999); }},
      {"no number", [&] { test::writeText(pidFile(::getuid(), "x1"), ""); return pidFile(::getuid(), "x1"); }},
      {"a directory",
       [&] {
         std::filesystem::create_directory(ownPidFile(core));
         return ownPidFile(core);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty privileged folder, so no earlier case's file can make the
    // stop wait.
    std::filesystem::remove_all(privileged());
    std::filesystem::create_directories(privileged());
    const auto file = c.plant();
    ASSERT_FALSE(file.empty()) << "cannot give a file to another user here";
    EXPECT_FALSE(isLiveOwnCorePidFile(file, ::getuid()));
    const auto before = clock_.sleepsRequested().size();
    signals_.signalPrivilegedMihomoStop();
    EXPECT_EQ(clock_.sleepsRequested().size(), before) << "the stop waited";
  }
  std::filesystem::remove_all(privileged());
  std::filesystem::create_directories(privileged());
  // The same file planted plainly does count for this uid, which shows the cases above failed for
  // the reason each one names and not for some other reason.
  test::writeText(ownPidFile(core), "");
  EXPECT_TRUE(isLiveOwnCorePidFile(ownPidFile(core), ::getuid()));
  EXPECT_FALSE(isLiveOwnCorePidFile(ownPidFile(core), ::getuid() + 1));
}

}  // namespace
}  // namespace omra
