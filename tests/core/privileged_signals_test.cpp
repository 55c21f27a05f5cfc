#include "core/privileged_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  std::filesystem::path pidFile(uid_t uid, const std::string& rest = "abc") const {
    return privileged() / ("run-" + std::to_string(uid) + "-" + rest + ".pid");
  }
  void SetUp() override { std::filesystem::create_directories(data()); }

  test::TempDir dir_;
  VirtualScheduler clock_;
  test::MemoryLog log_;
  PrivilegedSignals signals_{data(), privileged(), clock_, log_};
};

TEST_F(PrivilegedSignalsTest, AuthorisationFailsOnlyOnCancelWithoutOk) {
  EXPECT_FALSE(signals_.tunAdminAuthorizationFailed());
  test::writeText(data() / ".omra-tun-cancel", "");
  EXPECT_TRUE(signals_.tunAdminAuthorizationFailed());
  test::writeText(data() / ".omra-tun-admin.ok", "");
  EXPECT_FALSE(signals_.tunAdminAuthorizationFailed());
}

TEST_F(PrivilegedSignalsTest, WithoutOwnPidFilesTheStaleMarkerIsRemoved) {
  test::writeText(pidFile(::getuid() + 1), "1");
  test::writeText(privileged() / ("run-" + std::to_string(::getuid()) + "-x.txt"), "1");
  test::writeText(privileged() / (".run-" + std::to_string(::getuid()) + "-x.pid"), "1");
  test::writeText(signals_.stopMarker(), "");
  signals_.signalPrivilegedMihomoStop();
  EXPECT_FALSE(std::filesystem::exists(signals_.stopMarker()));
  EXPECT_TRUE(clock_.sleepsRequested().empty());
}

TEST_F(PrivilegedSignalsTest, APidFileThatNeverGoesAwayEndsTheWaitAfterTwoSeconds) {
  test::writeText(pidFile(::getuid()), "42");
  const auto start = clock_.now();
  signals_.signalPrivilegedMihomoStop();
  EXPECT_TRUE(std::filesystem::exists(signals_.stopMarker()));  // left for the caller's clean-up
  EXPECT_EQ(clock_.now() - start, 2s);
  EXPECT_EQ(clock_.sleepsRequested().size(), 20u);
  EXPECT_EQ(clock_.sleepsRequested().front(), 100ms);
}

TEST_F(PrivilegedSignalsTest, ARefusedMarkerIsLogged) {
  test::writeText(pidFile(::getuid()), "42");
  std::filesystem::create_directory_symlink(dir_.path(), signals_.stopMarker());
  signals_.signalPrivilegedMihomoStop();
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"native.tun.stopMarker.rejected"});
  EXPECT_TRUE(clock_.sleepsRequested().empty());
}

}  // namespace
}  // namespace omra
