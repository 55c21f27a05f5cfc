/*
 * Runs the core as a forked child and watches it until it ends. The caller first blocks the
 * supervised signals with blockSupervisedSignals and passes the returned mask in CoreRun; the
 * child restores that mask before exec. The parent collects SIGTERM, SIGINT, SIGHUP and SIGCHLD
 * with sigtimedwait instead of handlers. A pipe holds the child until the parent has run
 * afterStart and, with TUN, written the pid file. The loop then polls waitpid every 100 ms,
 * forwards signals, watches the stop marker, and sends SIGKILL once the grace time has passed.
 */
#include "core_supervision.h"

#include "launch_config.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace omra::launcher {

namespace fs = std::filesystem;

namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);

// The signals the supervision takes itself, with sigtimedwait.
sigset_t supervisedSignals() {
  sigset_t watched;
  ::sigemptyset(&watched);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaddset(&watched, s);
  return watched;
}

}  // namespace

void say(const std::string& text) { std::fprintf(stderr, "clash: %s\n", text.c_str()); }

LaunchArguments parseLaunchArguments(int argc, char** argv) {
  LaunchArguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args.passed.push_back(a);
    // "-d" or "-f" with a value sets home or file, and both words stay in `passed`; a trailing
    // "-d" with no value is only passed on.
    if ((a == "-d" || a == "-f") && i + 1 < argc) {
      (a == "-d" ? args.home : args.file) = argv[i + 1];
      args.passed.emplace_back(argv[++i]);
    }
  }
  // Defaults: the current folder, and config.yaml inside home.
  if (args.home.empty()) args.home = fs::current_path();
  if (args.file.empty()) args.file = args.home / "config.yaml";
  return args;
}

bool tunEnabled(const fs::path& file) {
  const OwnFile config = readOwnFile(file);
  // A file that cannot be read, such as one owned by another user, counts as no TUN.
  return config.text && tunEnabledIn(*config.text);
}

bool writeFileAtomically(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  // A leftover of ours is removed; whatever cannot be removed (another
  // user's file in a shared sticky folder) makes the write fail, not wait.
  ::unlink(tmp.c_str());
  // O_EXCL with O_NOFOLLOW fails if anything, including a link, sits at the temporary name;
  // O_NONBLOCK keeps a FIFO from holding the open.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure; it is not retried.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat st {};
  // lstat gives a link its own identity rather than its target's.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_mtim};
}

void recordTunAuthorization(const fs::path& home, bool granted) {
  std::error_code ec;
  // The opposite marker goes first, so at most one of the two remains; if the write fails, neither
  // does.
  fs::remove(home / (granted ? ".omra-tun-cancel" : ".omra-tun-admin.ok"), ec);
  writeFileAtomically(home / (granted ? ".omra-tun-admin.ok" : ".omra-tun-cancel"), "");
}

sigset_t blockSupervisedSignals() {
  const sigset_t watched = supervisedSignals();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &watched, &previous);
  return previous;
}

int runAndSuperviseCore(const CoreRun& run) {
  const fs::path stopMarker = run.home / ".omra-tun-stop";
  // A marker older than this run asks nothing of it.
  const std::optional<FileIdentity> staleStop = run.tun ? identityOf(stopMarker) : std::nullopt;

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
    // If the launcher died before prctl took effect, no signal would ever come; a changed parent
    // means it is already gone.
    if (::getppid() != parent) ::_exit(1);
    ::close(gate[1]);
    char go = 0;
    // Returns 0 at end of file when the parent closes its end; an interrupted read is retried.
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_SETMASK, &run.previousMask, nullptr);
    if (run.inChild) run.inChild();
    // Copied because exec takes non-const char pointers.
    std::vector<std::string> arguments = run.arguments;
    std::string name = run.processName;
    std::vector<char*> argv{name.data()};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = run.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    char** env = run.environment ? envp.data() : environ;
    if (run.executableFd >= 0) {
      ::execveat(run.executableFd, "", argv.data(), env, AT_EMPTY_PATH);
    } else {
      ::execve(run.executable.c_str(), argv.data(), env);
    }
    // Reached only when exec failed; 127 is the shell's status for a command that cannot run.
    std::fprintf(stderr, "clash: cannot run %s: %s\n", run.executable.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  if (run.afterStart) run.afterStart();

  std::error_code ec;
  fs::path pidFile;
  if (run.tun) {
    pidFile = run.privilegedDir / ("run-" + std::to_string(::getuid()) + "-" + std::to_string(child) + ".pid");
    // A failed pid file is reported, but the core is still released.
    if (!writeFileAtomically(pidFile, std::to_string(child) + "\n")) {
      say("cannot write " + pidFile.string());
      pidFile.clear();
    }
  }
  ::close(gate[0]);
  ::close(gate[1]);  // lets the core go on

  const sigset_t watched = supervisedSignals();
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> killAt;
  int status = 0;
  bool reaped = false;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      reaped = true;
      break;
    }
    // 0 means still running; any error other than an interruption ends supervision with status 1.
    if (ended < 0 && errno != EINTR) {
      say(std::string("cannot watch the core: ") + std::strerror(errno));
      break;
    }
    const timespec tick{0, 100 * 1000 * 1000};
    siginfo_t info{};
    // Returns -1 after the 100 ms tick; SIGCHLD only wakes the loop early so waitpid runs at once.
    const int sig = ::sigtimedwait(&watched, &info, &tick);
    // SIGHUP asks the core to reload its configuration: it is passed on and
    // stops nothing, so the launcher stays transparent to it.
    if (sig == SIGHUP && !killAt) ::kill(child, SIGHUP);
    if ((sig == SIGTERM || sig == SIGINT) && !killAt) {
      ::kill(child, sig);
      killAt = Clock::now() + kStopGrace;
    }
    if (run.tun && !killAt) {
      const auto marker = identityOf(stopMarker);
      if (marker && !(staleStop && *marker == *staleStop)) {
        say("stop requested; stopping " + run.stopWord);
        ::kill(child, SIGTERM);
        killAt = Clock::now() + kStopGrace;
      }
    }
    // Sent on every tick after the deadline until waitpid reaps the child.
    if (killAt && Clock::now() >= *killAt) ::kill(child, SIGKILL);
  }
  if (!pidFile.empty()) fs::remove(pidFile, ec);
  if (!reaped) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a core ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace omra::launcher
