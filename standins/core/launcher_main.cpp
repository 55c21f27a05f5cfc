// The stand-in launcher: `clash -d DIR -f FILE` runs clash.mihomo from its own
// folder with the same arguments and ends with it. SIGTERM and SIGINT are
// forwarded (SIGKILL 5 s later); SIGHUP, the core's reload request, is passed
// on and stops nothing. When the configuration
// enables TUN it also plays the privileged side: it records whether the
// administrator authorisation was granted (".omra-tun-admin.ok") or refused
// (".omra-tun-cancel") in DIR, keeps one pid file "run-UID-PID.pid" in the
// privileged directory while the core runs, and stops the core when
// ".omra-tun-stop" appears in DIR. Real administrator rights are never needed.
//
// Environment: OMRA_PRIVILEGED_DIR  the privileged directory (default /var/lib/omra-native)
//              OMRA_TEST_TUN_AUTH   tests only: "deny", the authorisation is refused;
//                                   "unprivileged", it is granted but the core gets no
//                                   rights (it then runs with TUN off, as a real core would)
// The core gets OMRA_TUN_PRIVILEGED=1, the stand-in's sign of TUN rights,
// exactly when the authorisation was granted.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultPrivilegedDir = "/var/lib/omra-native";

void say(const std::string& text) { std::fprintf(stderr, "clash: %s\n", text.c_str()); }

bool tunEnabled(const fs::path& file) {
  try {
    const YAML::Node root = YAML::LoadFile(file.string());
    const YAML::Node tun = root.IsMap() ? root["tun"] : YAML::Node();
    if (!tun || !tun.IsMap() || !tun["enable"] || !tun["enable"].IsScalar()) return false;
    const std::string value = tun["enable"].Scalar();
    return value == "true" || value == "True" || value == "TRUE" || value == "yes" || value == "on";
  } catch (const std::exception&) {
    return false;  // the core itself reports a broken file
  }
}

bool writeFile(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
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

}  // namespace

int main(int argc, char** argv) {
  fs::path home, file;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
    const std::string a = argv[i];
    if ((a == "-d" || a == "-f") && i + 1 < argc) {
      (a == "-d" ? home : file) = argv[i + 1];
      arguments.emplace_back(argv[++i]);
    }
  }
  if (home.empty()) home = fs::current_path();
  if (file.empty()) file = home / "config.yaml";

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path core = (ec ? fs::path(argv[0]).parent_path() : self.parent_path()) / "clash.mihomo";

  sigset_t watched;
  ::sigemptyset(&watched);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaddset(&watched, s);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &watched, &previous);

  const bool tun = tunEnabled(file);
  bool coreGetsRights = false;
  fs::path pidFile;
  const fs::path stopMarker = home / ".omra-tun-stop";
  std::optional<FileIdentity> staleStop;
  if (tun) {
    const char* auth = std::getenv("OMRA_TEST_TUN_AUTH");
    if (auth && std::string(auth) == "deny") {
      fs::remove(home / ".omra-tun-admin.ok", ec);
      writeFile(home / ".omra-tun-cancel", "");
      say("administrator authorisation refused; TUN core not started");
      return 1;
    }
    fs::remove(home / ".omra-tun-cancel", ec);
    writeFile(home / ".omra-tun-admin.ok", "");
    coreGetsRights = !(auth && std::string(auth) == "unprivileged");
    staleStop = identityOf(stopMarker);  // a marker older than this run asks nothing of it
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
    if (coreGetsRights) {
      ::setenv("OMRA_TUN_PRIVILEGED", "1", 1);
    } else {
      ::unsetenv("OMRA_TUN_PRIVILEGED");
    }
    std::vector<char*> args;
    const std::string corePath = core.string();
    args.push_back(const_cast<char*>(corePath.c_str()));
    for (auto& a : arguments) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(corePath.c_str(), args.data());
    std::fprintf(stderr, "clash: cannot run %s: %s\n", corePath.c_str(), std::strerror(errno));
    ::_exit(127);
  }

  if (tun) {
    const char* dir = std::getenv("OMRA_PRIVILEGED_DIR");
    const fs::path privileged = dir && *dir ? fs::path(dir) : fs::path(kDefaultPrivilegedDir);
    fs::create_directories(privileged, ec);
    pidFile = privileged / ("run-" + std::to_string(::getuid()) + "-" + std::to_string(child) + ".pid");
    if (!writeFile(pidFile, std::to_string(child) + "\n")) {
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
      killAt = Clock::now() + std::chrono::seconds(5);
    }
    if (tun && !killAt) {
      const auto marker = identityOf(stopMarker);
      if (marker && !(staleStop && *marker == *staleStop)) {
        say("stop requested; stopping the privileged core");
        ::kill(child, SIGTERM);
        killAt = Clock::now() + std::chrono::seconds(5);
      }
    }
    if (killAt && Clock::now() >= *killAt) ::kill(child, SIGKILL);
  }
  if (!pidFile.empty()) fs::remove(pidFile, ec);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
