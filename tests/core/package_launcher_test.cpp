// The package's launcher: it hands the core the network capabilities TUN
// needs when it holds them as file capabilities, runs an ordinary user's core
// without them otherwise, and answers through the same marker files as the
// stand-in launcher. The user is "nobody" (through setpriv), so the tests
// that set file capabilities need root and are skipped without it. They run
// the launcher's test build, which reads its privileged directory from the
// environment; the one the package ships has it fixed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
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

// Under /var/lib when this test is root, so that the launcher's folder and
// the core's are ones only root may change, as where the package puts them;
// a temporary folder otherwise.
std::unique_ptr<test::TempDir> worldRoot() {
  if (::geteuid() == 0) return std::make_unique<test::TempDir>("/var/lib");
  return std::make_unique<test::TempDir>();
}

// A folder with a copy of the package's launcher, a copy of the stand-in core
// beside it or as "mihomo" in a folder of the PATH, a data directory and a
// privileged directory an ordinary user may write.
class PackageLauncher {
 public:
  explicit PackageLauncher(CorePlace place = CorePlace::BesideTheLauncher) {
    fs::permissions(root(), fs::perms(0755));
    fs::create_directories(libs());
    fs::create_directories(bin());
    fs::copy_file(OMRA_PACKAGE_LAUNCHER, launcher());
    if (place == CorePlace::BesideTheLauncher) fs::copy_file(test::coreExecutable(), libs() / core::kCoreExecutableName);
    if (place == CorePlace::OnThePath) fs::copy_file(test::coreExecutable(), bin() / "mihomo");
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

  const fs::path& root() const { return root_->path(); }
  fs::path libs() const { return root() / "libs"; }
  fs::path bin() const { return root() / "bin"; }
  fs::path launcher() const { return libs() / core::kLauncherExecutableName; }
  fs::path home() const { return root() / "home"; }
  fs::path privileged() const { return root() / "privileged"; }
  fs::path config() const { return home() / "config.yaml"; }

  // What the installation does: the three capabilities, permitted only.
  bool grantFileCapabilities() {
    ProcessOptions options;
    options.executable = kSetcap;
    options.arguments = {"cap_net_admin,cap_net_raw,cap_net_bind_service+p", launcher().string()};
    return runProcessToCompletion(options, 20s).exit.succeeded();
  }

  void write(bool tun, const std::string& extra = "") {
    test::writeText(config(), "port: 0\nsocks-port: 0\nexternal-controller: 127.0.0.1:" + std::to_string(port_) +
                                  "\ntun:\n  enable: " + (tun ? "true" : "false") +
                                  "\nproxies:\n  - {name: plain, type: direct}\n" + extra);
    fs::permissions(config(), fs::perms(0644));
    asTheUser(config());
  }

  // Gives a file to the user the launcher runs as (a file of the test's
  // otherwise, as root).
  static void asTheUser(const fs::path& file) {
    if (::geteuid() == 0) ::lchown(file.c_str(), 65534, 65534);
  }

  // The caller's arguments after `-d DIR -f FILE`, and its environment on top.
  std::vector<std::string> extraArguments;
  std::map<std::string, std::string> extraEnvironment;
  std::string searchPath() const { return bin().string() + ":/usr/bin:/bin"; }

  // Runs the launcher as an ordinary user when this test is root (as itself
  // otherwise), with only this world's folder and the system's on the PATH.
  std::shared_ptr<ChildProcess> start(const fs::path& launcherFile = {}) {
    const fs::path program = launcherFile.empty() ? launcher() : launcherFile;
    ProcessOptions options;
    if (::geteuid() == 0) {
      options.executable = kSetpriv;
      options.arguments = {"--reuid=" + std::string(kNobody), "--regid=" + std::string(kNobody), "--clear-groups",
                           program.string()};
    } else {
      options.executable = program;
    }
    for (const auto& a : core::launcherArguments(home(), config())) options.arguments.push_back(a);
    for (const auto& a : extraArguments) options.arguments.push_back(a);
    options.environment = core::launcherEnvironment(privileged());
    options.environment["PATH"] = searchPath();
    for (const auto& [name, value] : extraEnvironment) options.environment[name] = value;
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
  std::unique_ptr<test::TempDir> root_ = worldRoot();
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

// A program of the user's own in the core's place, which leaves its
// capabilities in `evidence` when it runs.
void plantProgram(const fs::path& file, const fs::path& evidence) {
  test::writeText(file, "#!/bin/sh\ngrep ^Cap /proc/self/status > " + evidence.string() + "\n");
  fs::permissions(file, fs::perms(0755));
  PackageLauncher::asTheUser(file);
}

// A folder of the user's own inside the world.
fs::path usersFolder(const fs::path& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms(0755));
  PackageLauncher::asTheUser(path);
  return path;
}

TEST(PackageLauncher, NoArrangementOfFoldersAndLinksLendsTheRightsToAnotherProgram) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  if (fs::exists("/usr/bin/mihomo") || fs::exists("/bin/mihomo")) GTEST_SKIP() << "this machine has a mihomo";
  enum class Arrangement { CoreInTheUsersFolder, UsersLinkToASystemFolder, LauncherLinkedIntoTheUsersFolder };
  const struct {
    const char* name;
    Arrangement arrangement;
  } cases[] = {
      {"a core on the PATH in a folder the user owns", Arrangement::CoreInTheUsersFolder},
      {"a PATH entry that is the user's link to a folder only root may change",
       Arrangement::UsersLinkToASystemFolder},
      {"the launcher hard-linked into the user's folder beside a program of theirs",
       Arrangement::LauncherLinkedIntoTheUsersFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageLauncher world(CorePlace::Nowhere);
    if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
    const fs::path evidence = world.home() / "evidence";
    const fs::path users = usersFolder(world.root() / "user");
    fs::path launcher = world.launcher();
    switch (c.arrangement) {
      case Arrangement::CoreInTheUsersFolder:
        plantProgram(users / "mihomo", evidence);
        world.extraEnvironment["PATH"] = users.string() + ":/usr/bin:/bin";
        break;
      case Arrangement::UsersLinkToASystemFolder:
        // The link checks out as a system folder; a user repoints it at will.
        fs::copy_file(test::coreExecutable(), world.bin() / "mihomo");
        fs::create_symlink(world.bin(), users / "bin");
        ::lchown((users / "bin").c_str(), 65534, 65534);
        world.extraEnvironment["PATH"] = (users / "bin").string() + ":/usr/bin:/bin";
        break;
      case Arrangement::LauncherLinkedIntoTheUsersFolder:
        launcher = users / core::kLauncherExecutableName;
        fs::create_hard_link(world.launcher(), launcher);
        plantProgram(users / core::kCoreExecutableName, evidence);
        break;
    }
    world.write(true);
    auto process = world.start(launcher);
    const auto exit = process->waitFor(20s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_NE(process->standardErrorText().find("can be replaced by users other than root"), std::string::npos)
        << process->standardErrorText();
    EXPECT_FALSE(fs::exists(evidence)) << test::readText(evidence);
    EXPECT_TRUE(fs::exists(world.home() / core::kTunCancelMarkerName));
    EXPECT_FALSE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
    EXPECT_EQ(world.pidFiles(), 0u);
  }
}

// The fields of a NUL-separated /proc file (cmdline, environ).
std::vector<std::string> procFields(pid_t pid, const char* name) {
  const std::string text = test::readText("/proc/" + std::to_string(pid) + "/" + name);
  std::vector<std::string> fields;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    fields.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

std::optional<pid_t> childOf(pid_t parent) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::readText(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) return std::stoi(name);
  }
  return std::nullopt;
}

TEST(PackageLauncher, ACoreWithRightsGetsTheLaunchersArgumentsAndEnvironmentNotTheCallers) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  PackageLauncher world;
  if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
  world.write(true);
  world.extraArguments = {"-ext-ctl", "0.0.0.0:1", "-secret", "chosen", "-f=/etc/passwd", "--config", "/etc/passwd"};
  world.extraEnvironment = {{"CLASH_CONFIG_STRING", "iptables: {enable: true}"},
                            {"CLASH_OVERRIDE_EXTERNAL_CONTROLLER", "0.0.0.0:1"},
                            {"SAFE_PATHS", "/"},
                            {"LD_PRELOAD", "/nonexistent.so"},
                            {"GODEBUG", "x=1"},
                            {"LANG", "C.UTF-8"},
                            {"HOME", world.home().string()}};
  auto process = world.start();
  ASSERT_TRUE(world.configsWhenReady().is_object()) << process->standardErrorText();
  const auto core = childOf(process->pid());
  ASSERT_TRUE(core);

  const auto arguments = procFields(*core, "cmdline");
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "clash.mihomo");
  EXPECT_EQ(arguments[1], "-d");
  EXPECT_EQ(arguments[2], world.home().string());
  EXPECT_EQ(arguments[3], "-f");
  EXPECT_EQ(arguments[4].rfind("/proc/self/fd/", 0), 0u) << arguments[4];
  // The copy it reads is the text the launcher checked.
  const std::string copy = "/proc/" + std::to_string(*core) + "/fd/" + arguments[4].substr(14);
  EXPECT_EQ(test::readText(copy), test::readText(world.config()));

  auto environment = procFields(*core, "environ");
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, (std::vector<std::string>{"HOME=" + world.home().string(), "LANG=C.UTF-8",
                                                   "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
  const std::string status = test::readText("/proc/" + std::to_string(*core) + "/status");
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;

  // The stray-core search finds this core by its data directory alone.
  const auto patterns = core::staleCorePatterns(world.home());
  const auto found = test::runProgram({"/usr/bin/pgrep", "-f", patterns.back()}, "");
  EXPECT_EQ(found.status, 0) << patterns.back();
}

TEST(PackageLauncher, AConfigurationThatWouldRunProgramsOrListenBeyondLoopbackStartsNoCore) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  for (const std::string extra : {"iptables:\n  enable: true\n", "dns:\n  listen: 0.0.0.0:53\n"}) {
    SCOPED_TRACE(extra);
    PackageLauncher world;
    if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
    world.write(true, extra);
    auto process = world.start();
    const auto exit = process->waitFor(20s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_NE(process->standardErrorText().find(extra.substr(0, 3)), std::string::npos)
        << process->standardErrorText();
    EXPECT_TRUE(fs::exists(world.home() / core::kTunCancelMarkerName));
    EXPECT_EQ(world.pidFiles(), 0u);
  }
}

TEST(PackageLauncher, AFifoInPlaceOfAMarkerHoldsNothingUp) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root, setpriv and setcap";
  PackageLauncher world;
  if (!world.grantFileCapabilities()) GTEST_SKIP() << "this file system keeps no file capabilities";
  world.write(true);
  for (const char* marker : {core::kTunAdminOkMarkerName, core::kTunCancelMarkerName}) {
    const fs::path fifo = world.home() / ("." + std::string(marker) + ".tmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    PackageLauncher::asTheUser(fifo);
  }
  auto process = world.start();
  ASSERT_TRUE(world.configsWhenReady().is_object()) << process->standardErrorText();
  EXPECT_TRUE(fs::exists(world.home() / core::kTunAdminOkMarkerName));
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
