// The package's launcher: it hands the core the network capabilities TUN
// needs when it holds them as file capabilities, runs an ordinary user's core
// without them otherwise, and answers through the same marker files as the
// stand-in launcher. The user is "nobody" (through setpriv), so the tests
// that set file capabilities need root and are skipped without it. They run
// the launcher's test build, which reads its privileged directory from the
// environment; the one the package ships has it fixed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/process.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/process_runner.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kSetcap = "/usr/sbin/setcap";
constexpr const char* kNobody = "65534";

// Where the stand-in core is put for the launcher to find.
enum class CorePlace { BesideTheLauncher, OnThePath, Nowhere };

// A folder with a copy of the package's launcher, the stand-in core beside it
// or as "mihomo" in a folder of the PATH, a data directory and a privileged
// directory an ordinary user may write.
class PackageLauncher {
 public:
  explicit PackageLauncher(CorePlace place = CorePlace::BesideTheLauncher) {
    fs::permissions(root_.path(), fs::perms(0755));
    fs::create_directories(libs());
    fs::create_directories(bin());
    fs::copy_file(OMRA_PACKAGE_LAUNCHER, launcher());
    if (place == CorePlace::BesideTheLauncher) fs::create_symlink(test::coreExecutable(), libs() / core::kCoreExecutableName);
    if (place == CorePlace::OnThePath) fs::create_symlink(test::coreExecutable(), bin() / "mihomo");
    // The data directory is the user's own; the privileged directory is
    // shared by every user, as the package creates it.
    fs::create_directories(home());
    fs::permissions(home(), fs::perms(0777));
    fs::create_directories(privileged());
    fs::permissions(privileged(), fs::perms(01777));
  }
  ~PackageLauncher() {
    if (process_ && process_->isRunning()) {
      process_->terminate();
      if (!process_->waitFor(10s)) process_->kill();
    }
  }

  fs::path libs() const { return root_ / "libs"; }
  fs::path bin() const { return root_ / "bin"; }
  fs::path launcher() const { return libs() / core::kLauncherExecutableName; }
  fs::path home() const { return root_ / "home"; }
  fs::path privileged() const { return root_ / "privileged"; }
  fs::path config() const { return home() / "config.yaml"; }

  // What the installation does: the three capabilities, permitted only.
  bool grantFileCapabilities() {
    ProcessOptions options;
    options.executable = kSetcap;
    options.arguments = {"cap_net_admin,cap_net_raw,cap_net_bind_service+p", launcher().string()};
    return runProcessToCompletion(options, 20s).exit.succeeded();
  }

  void write(bool tun) {
    test::writeText(config(), "port: 0\nsocks-port: 0\nexternal-controller: 127.0.0.1:" + std::to_string(port_) +
                                  "\ntun:\n  enable: " + (tun ? "true" : "false") +
                                  "\nproxies:\n  - {name: plain, type: direct}\n");
    fs::permissions(config(), fs::perms(0644));
  }

  // Runs the launcher as an ordinary user when this test is root (as itself
  // otherwise), with only this world's folder and the system's on the PATH.
  std::shared_ptr<ChildProcess> start() {
    ProcessOptions options;
    if (::geteuid() == 0) {
      options.executable = kSetpriv;
      options.arguments = {"--reuid=" + std::string(kNobody), "--regid=" + std::string(kNobody), "--clear-groups",
                           launcher().string()};
    } else {
      options.executable = launcher();
    }
    for (const auto& a : core::launcherArguments(home(), config())) options.arguments.push_back(a);
    options.environment = core::launcherEnvironment(privileged());
    options.environment["PATH"] = bin().string() + ":/usr/bin:/bin";
    options.standardOutput = StreamDisposition::Discard;
    options.standardError = StreamDisposition::Capture;
    process_ = ChildProcess::start(options);
    return process_;
  }

  // GET /configs once the controller answers; null when the core never does.
  Json configsWhenReady() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit && process_->isRunning()) {
      if (auto res = client.Get(core::kConfigsPath); res && res->status == 200) return Json::parse(res->body);
      process_->waitFor(20ms);
    }
    return Json();
  }
  bool patchTun() {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Patch(core::kConfigsPath, R"({"tun": {"enable": true}})", "application/json");
    return res && res->status == 204;
  }

  size_t pidFiles() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(privileged())) {
      n += core::isPrivilegedPidFileOf(entry.path().filename().string(), 65534);
    }
    return n;
  }

 private:
  test::TempDir root_;
  int port_ = test::freePort();
  std::shared_ptr<ChildProcess> process_;
};

bool canSwitchUser() { return ::geteuid() == 0 && fs::exists(kSetpriv) && fs::exists(kSetcap); }

TEST(PackageLauncher, WithItsFileCapabilitiesAnOrdinaryUsersCoreRunsTun) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  PackageLauncher world;
  if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
  world.write(true);
  auto process = world.start();
  const Json configs = world.configsWhenReady();
  ASSERT_TRUE(configs.is_object()) << process->standardErrorText();
  EXPECT_EQ(core::tunEnabledFromAnswer(configs), true);
  EXPECT_TRUE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
  EXPECT_FALSE(fs::exists(world.home() / core::kTunCancelMarkerName));
  EXPECT_EQ(world.pidFiles(), 1u);

  // The program's stop request ends the core; the pid file goes with it.
  test::writeText(world.home() / core::kTunStopMarkerName, "");
  ASSERT_TRUE(process->waitFor(10s));
  EXPECT_EQ(world.pidFiles(), 0u);
}

TEST(PackageLauncher, WithoutTunTheCoreGetsNoCapabilities) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  PackageLauncher world;
  if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
  world.write(false);
  auto process = world.start();
  ASSERT_TRUE(world.configsWhenReady().is_object()) << process->standardErrorText();
  // Asked for TUN later, a core without the rights keeps it off.
  ASSERT_TRUE(world.patchTun());
  EXPECT_EQ(core::tunEnabledFromAnswer(world.configsWhenReady()), false);
  EXPECT_FALSE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
}

TEST(PackageLauncher, WithoutTheCapabilitiesTheRightsAreRefusedAndNoCoreStarts) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root and setpriv";
  PackageLauncher world;  // no file capabilities
  world.write(true);
  test::writeText(world.home() / core::kTunAdminOkMarkerName, "");  // left by an earlier granted start
  auto process = world.start();
  const auto exit = process->waitFor(20s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 1);
  EXPECT_TRUE(fs::exists(world.home() / core::kTunCancelMarkerName));
  EXPECT_FALSE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
  EXPECT_EQ(world.pidFiles(), 0u);
}

TEST(PackageLauncher, WithNoCoreBesideItTheCoreOnThePathRunsUnderTheNameStrayCoresAreFoundBy) {
  if (fs::exists("/usr/bin/mihomo") || fs::exists("/bin/mihomo")) GTEST_SKIP() << "this machine has a mihomo";
  PackageLauncher world(CorePlace::OnThePath);
  world.write(false);
  auto process = world.start();
  ASSERT_TRUE(world.configsWhenReady().is_object()) << process->standardErrorText();
  // The program removes stray cores by this command line (core_contract.h).
  const auto found = test::runProgram({"/usr/bin/pgrep", "-f", "clash.mihomo.*" + world.home().string()}, "");
  EXPECT_EQ(found.status, 0) << "the core does not run as clash.mihomo";
}

TEST(PackageLauncher, WithNoCoreAnywhereItSaysWhatToInstallAndStartsNothing) {
  if (fs::exists("/usr/bin/mihomo") || fs::exists("/bin/mihomo")) GTEST_SKIP() << "this machine has a mihomo";
  PackageLauncher world(CorePlace::Nowhere);
  world.write(true);
  auto process = world.start();
  const auto exit = process->waitFor(20s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 127);
  const std::string said = process->standardErrorText();
  EXPECT_NE(said.find("no proxy core"), std::string::npos) << said;
  EXPECT_NE(said.find("install mihomo"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
  EXPECT_EQ(world.pidFiles(), 0u);
}

TEST(PackageLauncher, ACoreItsUserCouldReplaceGetsNoTunRights) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  if (fs::exists("/usr/bin/mihomo") || fs::exists("/bin/mihomo")) GTEST_SKIP() << "this machine has a mihomo";
  PackageLauncher world(CorePlace::OnThePath);  // a folder under /tmp: anyone may add to /tmp
  if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
  world.write(true);
  auto process = world.start();
  const auto exit = process->waitFor(20s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  EXPECT_NE(process->standardErrorText().find("can be replaced by users other than root"), std::string::npos)
      << process->standardErrorText();
  EXPECT_TRUE(fs::exists(world.home() / core::kTunCancelMarkerName));
  EXPECT_FALSE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
  EXPECT_EQ(world.pidFiles(), 0u);
}

TEST(PackageLauncher, TheShippedBuildReadsNoPrivilegedDirectoryFromItsEnvironment) {
  const auto contents = [](const char* file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string variable = core::kPrivilegedDirEnvironment;
  EXPECT_EQ(contents(OMRA_PRODUCT_LAUNCHER).find(variable), std::string::npos);
  EXPECT_NE(contents(OMRA_PACKAGE_LAUNCHER).find(variable), std::string::npos);  // the scan finds what is there
}

}  // namespace
}  // namespace omra
