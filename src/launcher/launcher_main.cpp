// The package's launcher: `clash -d DIR -f FILE` runs the core (clash.mihomo
// from its own folder, else mihomo from the PATH: core_location.h) with the
// same arguments and ends with it. SIGTERM and SIGINT are forwarded (SIGKILL
// 5 s later); SIGHUP, the core's reload request, is passed on and stops
// nothing. When the file enables
// TUN it is the privileged side of the program: it hands the core the network
// capabilities TUN needs (held by this file as capabilities set at install
// time, see docs/TUN.md) and answers through files in DIR:
//   ".omra-tun-admin.ok"  the rights were granted (the core runs with them);
//   ".omra-tun-cancel"    they were refused (no core is started; exit 1);
// keeps "run-UID-PID.pid" in the privileged directory while the core runs,
// and stops the core when ".omra-tun-stop" appears in DIR after the start.
//
// Environment: OMRA_PRIVILEGED_DIR  the privileged directory (default /var/lib/omra-native).
// The launcher holds no right beyond the three network capabilities: every
// file it writes is one its user may write anyway.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core_location.h"
#include "tun_rights.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultPrivilegedDir = "/var/lib/omra-native";
constexpr auto kStopGrace = std::chrono::seconds(5);

void say(const std::string& text) { std::fprintf(stderr, "clash: %s\n", text.c_str()); }

bool tunEnabled(const fs::path& file) {
  try {
    const YAML::Node root = YAML::LoadFile(file.string());
    const YAML::Node tun = root.IsMap() ? root["tun"] : YAML::Node();
    if (!tun || !tun.IsMap() || !tun["enable"] || !tun["enable"].IsScalar()) return false;
    const std::string value = tun["enable"].Scalar();
    return value == "true" || value == "True" || value == "TRUE" || value == "yes" || value == "on";
  } catch (const std::exception&) {
    return false;  // the core reports a broken file itself
  }
}

// Replaces `path` through a temporary file; never follows a link at the end.
bool writeFileAtomically(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_mtim};
}

struct Arguments {
  fs::path home;
  fs::path file;
  std::vector<std::string> passed;  // handed to the core unchanged
};

Arguments parseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args.passed.push_back(a);
    if ((a == "-d" || a == "-f") && i + 1 < argc) {
      (a == "-d" ? args.home : args.file) = argv[i + 1];
      args.passed.emplace_back(argv[++i]);
    }
  }
  if (args.home.empty()) args.home = fs::current_path();
  if (args.file.empty()) args.file = args.home / "config.yaml";
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = parseArguments(argc, argv);
  std::error_code ec;
  // The core beside this file, never one named by the caller.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    say("cannot locate the launcher");
    return 1;
  }
  const auto core = omra::launcher::findCore(self.parent_path(), omra::launcher::processSearchPath());
  if (!core) {
    say(omra::launcher::missingCoreMessage(self.parent_path()));
    return 127;
  }

  sigset_t watched;
  ::sigemptyset(&watched);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaddset(&watched, s);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &watched, &previous);

  const bool tun = tunEnabled(args.file);
  const fs::path stopMarker = args.home / ".omra-tun-stop";
  std::optional<FileIdentity> staleStop;
  if (tun) {
    if (!omra::launcher::mayHoldTunRights(*core) || !omra::launcher::passTunRightsToNextExec()) {
      omra::launcher::dropAllCapabilities();
      fs::remove(args.home / ".omra-tun-admin.ok", ec);
      writeFileAtomically(args.home / ".omra-tun-cancel", "");
      say(omra::launcher::tunRefusal(*core));
      return 1;
    }
    fs::remove(args.home / ".omra-tun-cancel", ec);
    writeFileAtomically(args.home / ".omra-tun-admin.ok", "");
    staleStop = identityOf(stopMarker);  // a marker older than this run asks nothing of it
  } else {
    omra::launcher::dropAllCapabilities();
  }

  // The core waits on this pipe until its pid file is in place, so a core
  // that answers always has one.
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    say(std::string("cannot start the core: ") + std::strerror(errno));
    return 1;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    say(std::string("cannot start the core: ") + std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the core never outlives its launcher
    if (::getppid() != parent) ::_exit(1);
    ::close(gate[1]);
    char go = 0;
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    std::vector<char*> argvCore;
    const std::string corePath = core->path.string();
    argvCore.push_back(const_cast<char*>(omra::launcher::kCoreProcessName));
    std::vector<std::string> passed = args.passed;
    for (auto& a : passed) argvCore.push_back(a.data());
    argvCore.push_back(nullptr);
    ::execv(corePath.c_str(), argvCore.data());
    std::fprintf(stderr, "clash: cannot run %s: %s\n", corePath.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  // The launcher itself needs no capability from here on.
  omra::launcher::dropAllCapabilities();

  fs::path pidFile;
  if (tun) {
    const char* dir = std::getenv("OMRA_PRIVILEGED_DIR");
    const fs::path privileged = dir && *dir ? fs::path(dir) : fs::path(kDefaultPrivilegedDir);
    pidFile = privileged / ("run-" + std::to_string(::getuid()) + "-" + std::to_string(child) + ".pid");
    if (!writeFileAtomically(pidFile, std::to_string(child) + "\n")) {
      say("cannot write " + pidFile.string());
      pidFile.clear();
    }
  }
  ::close(gate[0]);
  ::close(gate[1]);  // lets the core go on

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> killAt;
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == child) break;
    if (reaped < 0 && errno != EINTR) break;
    const timespec tick{0, 100 * 1000 * 1000};
    siginfo_t info{};
    const int sig = ::sigtimedwait(&watched, &info, &tick);
    // SIGHUP asks the core to reload its configuration: it is passed on and
    // stops nothing, so the launcher stays transparent to it.
    if (sig == SIGHUP && !killAt) ::kill(child, SIGHUP);
    if ((sig == SIGTERM || sig == SIGINT) && !killAt) {
      ::kill(child, sig);
      killAt = Clock::now() + kStopGrace;
    }
    if (tun && !killAt) {
      const auto marker = identityOf(stopMarker);
      if (marker && !(staleStop && *marker == *staleStop)) {
        say("stop requested; stopping the TUN core");
        ::kill(child, SIGTERM);
        killAt = Clock::now() + kStopGrace;
      }
    }
    if (killAt && Clock::now() >= *killAt) ::kill(child, SIGKILL);
  }
  if (!pidFile.empty()) fs::remove(pidFile, ec);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
