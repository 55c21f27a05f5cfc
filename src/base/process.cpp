/*
 * Launches children with posix_spawn, giving standard input a pipe or /dev/null and each output
 * stream the disposition it asks for, then drives them through Pump, a poll loop that feeds input,
 * drains captured pipes and reaps the child. runProcessToCompletion runs that loop on the caller's
 * thread with an optional kill deadline. ChildProcess::start runs it on a detached watcher thread
 * that stores output in a shared State. State's mutex guards the reaped flag, so sendSignal never
 * signals a pid after waitpid has released it. Pump waits on a pidfd when one can be opened, and
 * otherwise checks the child every 20 ms.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/error.h"

// The program's own environment, copied into the child only when it is inherited.
extern char** environ;

namespace omra {

std::string ProcessExit::describe() const {
  return exited ? "status=" + std::to_string(status) : "signal=" + std::to_string(signal);
}

namespace {

// An entry ending in '*' matches any key that begins with the text before the star: "LC_*"
// withholds "LC_ALL", and a bare "*" withholds every key. Any other entry must equal the key
// exactly.
bool isWithheld(std::string_view key, const std::vector<std::string>& withheld) {
  for (const auto& entry : withheld) {
    if (!entry.empty() && entry.back() == '*') {
      if (key.substr(0, entry.size() - 1) == std::string_view(entry).substr(0, entry.size() - 1)) return true;
    } else if (key == entry) {
      return true;
    }
  }
  return false;
}

using SteadyClock = std::chrono::steady_clock;

// A status that is neither an exit nor a termination signal keeps the defaults: exited false,
// status -1, signal 0.
ProcessExit exitFromWaitStatus(int status) {
  ProcessExit exit;
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

// Resets the descriptor to -1, so a later call or a destructor never closes the same number twice.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A child just started: its pid and our ends of its pipes (-1 when not piped).
struct Spawned {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int error = -1;
};

// Owns the spawn attribute objects and every pipe end made for one spawn. Whatever is not released
// is closed when it goes out of scope, so each early return in spawnChild leaks nothing, and the
// child's ends close once the spawn is done.
class SpawnResources {
 public:
  SpawnResources() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnResources() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
    for (int& fd : fds_) closeFd(fd);
  }
  // A close-on-exec pipe; returns false with errno set on failure.
  bool makePipe(int (&ends)[2]) {
    // Close-on-exec keeps these ends out of any other child; the dup2 actions give this child its
    // copy on fds 0, 1 or 2 without the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    fds_.push_back(ends[0]);
    fds_.push_back(ends[1]);
    return true;
  }
  // Hands an fd over to the caller (it is no longer closed here).
  int release(int fd) {
    for (int& owned : fds_) {
      // Marks the descriptor as no longer owned, so the destructor skips it.
      if (owned == fd) owned = -1;
    }
    return fd;
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;

 private:
  std::vector<int> fds_;
};

// Starts the child; on failure returns the errno value.
int spawnChild(const ProcessOptions& options, Spawned& spawned) {
  SpawnResources res;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (options.standardInput) {
    if (!res.makePipe(inPipe)) return errno;
    ::posix_spawn_file_actions_adddup2(&res.actions_, inPipe[0], 0);
  } else if (int err = ::posix_spawn_file_actions_addopen(&res.actions_, 0, "/dev/null", O_RDONLY, 0)) {
    return err;  // a child never reads the program's own input
  }
  // Returns 0 or an error number, the same convention as the posix_spawn_file_actions calls, so
  // the caller can hand the value back as it is.
  auto arrange = [&](StreamDisposition disposition, int (&ends)[2], int target) -> int {
    switch (disposition) {
      case StreamDisposition::Inherit:
        return 0;
      case StreamDisposition::Discard:
        return ::posix_spawn_file_actions_addopen(&res.actions_, target, "/dev/null", O_WRONLY, 0);
      case StreamDisposition::Capture:
        if (!res.makePipe(ends)) return errno;
        // The write end becomes the child's fd `target`, and the read end stays with us.
        return ::posix_spawn_file_actions_adddup2(&res.actions_, ends[1], target);
    }
    return 0;
  };
  if (int err = arrange(options.standardOutput, outPipe, 1)) return err;
  if (int err = arrange(options.standardError, errPipe, 2)) return err;
  if (!options.workingDirectory.empty()) {
    if (int err = ::posix_spawn_file_actions_addchdir_np(&res.actions_, options.workingDirectory.c_str()))
      return err;
  }
  // No descriptor of ours leaks into the child, whatever its close-on-exec flag.
  ::posix_spawn_file_actions_addclosefrom_np(&res.actions_, 3);

  // Default dispositions and an empty mask: an ignored SIGPIPE of ours is not inherited.
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  // These flags cover every spawn; the process-group flag is added only on request, with group 0
  // meaning a new group led by the child.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  ::posix_spawnattr_setsigdefault(&res.attributes_, &all);
  ::posix_spawnattr_setsigmask(&res.attributes_, &none);
  if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&res.attributes_, 0);
  }
  ::posix_spawnattr_setflags(&res.attributes_, flags);

  // argv[0] is the executable path itself. The pointers stay valid because `path` and
  // `options.arguments` outlive the spawn call.
  const std::string path = options.executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Inherited entries are copied unless they are withheld or overridden, and the explicit ones are
  // appended afterwards, so each name appears once. For example, with environment {"LANG": "C"},
  // an inherited LANG=en is skipped and LANG=C is added.
  std::vector<std::string> envStrings;
  if (options.inheritEnvironment && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const auto eq = entry.find('=');
      // An entry without '=' makes the whole entry its key.
      const std::string key(entry.substr(0, eq));
      if (options.environment.count(key) || isWithheld(key, options.withoutEnvironment)) continue;
      envStrings.emplace_back(entry);
    }
  }
  for (const auto& [key, value] : options.environment) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Runs the path as given, with no PATH search; the error number it returns is passed back to the
  // caller.
  if (int err = ::posix_spawn(&pid, path.c_str(), &res.actions_, &res.attributes_, argv.data(), envp.data()))
    return err;
  spawned.pid = pid;
  // Only our ends are released to the caller. The child's ends, and any unused pipe end, are
  // closed when `res` goes out of scope.
  if (inPipe[1] >= 0) spawned.input = res.release(inPipe[1]);
  if (outPipe[0] >= 0) spawned.output = res.release(outPipe[0]);
  if (errPipe[0] >= 0) spawned.error = res.release(errPipe[0]);
  return 0;  // the child's ends are closed with `res`
}

// Returns -1 where pidfd_open is not available when the program is built, or fails when it runs;
// Pump then falls back to timed checks of the child.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

// Writes without letting a closed pipe raise SIGPIPE in the program.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  ::sigemptyset(&pipeSet);
  ::sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// Moves a child's bytes between its pipes and our buffers until it has ended
// and what it wrote is read. `reap(block)` reaps the child (waitpid on its
// pid) and returns its end, or nothing when `block` is false and it still runs.
class Pump {
 public:
  // Makes our ends non-blocking so that one poll loop can serve all of them. Standard input is
  // closed at once when there is nothing to write, so the child sees end of file immediately.
  Pump(Spawned spawned, std::string input) : pid_(spawned.pid), input_(std::move(input)) {
    fds_[0] = spawned.output;
    fds_[1] = spawned.error;
    in_ = spawned.input;
    for (int fd : {fds_[0], fds_[1], in_}) {
      if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    if (in_ >= 0 && input_.empty()) closeFd(in_);
    pidfd_ = openPidFd(pid_);
  }
  ~Pump() {
    for (int& fd : fds_) closeFd(fd);
    closeFd(in_);
    closeFd(pidfd_);
  }

  template <class Reap, class Append>
  ProcessExit run(Reap&& reap, Append&& append, std::optional<SteadyClock::time_point> deadline,
                  bool& timedOut) {
    std::optional<ProcessExit> ended;
    while (!ended) {
      pollfd fds[4];
      int count = 0;
      // Maps each pollfd back to its source, since closed streams leave gaps in `fds`.
      int slots[4] = {-1, -1, -1, -1};  // 0/1 streams, 2 input, 3 pidfd
      for (int i = 0; i < 2; ++i) {
        if (fds_[i] >= 0) {
          slots[count] = i;
          fds[count++] = {fds_[i], POLLIN, 0};
        }
      }
      if (in_ >= 0) {
        slots[count] = 2;
        fds[count++] = {in_, POLLOUT, 0};
      }
      if (pidfd_ >= 0) {
        slots[count] = 3;
        fds[count++] = {pidfd_, POLLIN, 0};
      }
      int timeout = -1;
      if (pidfd_ < 0) timeout = 20;  // no pidfd: look at the child now and then
      if (deadline && !timedOut) {
        // Adds one millisecond so poll does not wake just before the deadline and spin: 0.4 ms
        // left truncates to 0 and becomes 1. A deadline already past clamps to 0 before the
        // addition, giving 1.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
        const int leftMs = static_cast<int>(std::max<int64_t>(0, left.count() + 1));
        timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
      }
      const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
      // Any poll failure other than an interruption by a signal ends the loop without reaping, and
      // run then returns a default ProcessExit.
      if (ready < 0 && errno != EINTR) break;
      bool childSignalled = false;
      for (int k = 0; k < count && ready > 0; ++k) {
        if (!fds[k].revents) continue;
        if (slots[k] <= 1) {
          readAvailable(slots[k], append);
        } else if (slots[k] == 2) {
          writeInput();
        } else {
          childSignalled = true;
        }
      }
      // Kills the child only once. After that, timedOut stops the deadline from shortening later
      // polls, and the loop goes on until the child is reaped.
      if (deadline && !timedOut && SteadyClock::now() >= *deadline) {
        timedOut = true;
        ::kill(pid_, SIGKILL);  // not reaped yet, so the pid is still ours
      }
      // With a pidfd, the child is reaped when the pidfd becomes readable, or checked without
      // blocking once all pipes are closed and no deadline is set. Without a pidfd, it is checked
      // every round, and the wait blocks only when there is nothing left to poll and no deadline
      // that could need to fire.
      if (childSignalled) {
        ended = reap(true);
      } else if (pidfd_ < 0 || (fds_[0] < 0 && fds_[1] < 0 && in_ < 0 && !deadline)) {
        ended = reap(fds_[0] < 0 && fds_[1] < 0 && in_ < 0 && pidfd_ < 0 && !deadline);
      }
    }
    // The child is gone: what it wrote is in the pipes now. Take it without
    // waiting for an end of file that a grandchild holding the pipe may delay.
    for (int i = 0; i < 2; ++i) {
      if (fds_[i] >= 0) readAvailable(i, append);
    }
    // `ended` can be empty only after a poll failure.
    return ended.value_or(ProcessExit{});
  }

 private:
  template <class Append>
  void readAvailable(int stream, Append& append) {
    // Reads until the pipe is empty (EAGAIN) rather than once per poll, so a busy stream is
    // drained in one round. End of file or an error closes the stream, which drops it from later
    // polls.
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fds_[stream], buffer, sizeof buffer);
      if (n > 0) {
        append(stream, std::string_view(buffer, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      closeFd(fds_[stream]);  // end of file or a read error
      return;
    }
  }

  // Writes as much as the pipe takes and returns on EAGAIN to wait for the next POLLOUT. Reaching
  // the end of the input, or any other failure, closes the pipe so the child sees end of file.
  void writeInput() {
    while (in_ >= 0 && written_ < input_.size()) {
      const ssize_t n = writeWithoutSigpipe(in_, input_.data() + written_, input_.size() - written_);
      if (n > 0) {
        written_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        return;
      } else {
        break;  // the child closed its end: the rest is dropped
      }
    }
    closeFd(in_);
  }

  pid_t pid_;
  std::string input_;
  // How much of `input_` has been written so far.
  size_t written_ = 0;
  int fds_[2] = {-1, -1};
  int in_ = -1;
  int pidfd_ = -1;
};

// Returns the exit once waitpid reports this pid, and nothing while a non-blocking check finds the
// child still running; interrupted waits are retried.
std::optional<ProcessExit> reapChild(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return exitFromWaitStatus(status);
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    return ProcessExit{};  // ECHILD: somebody else reaped it; nothing more to learn
  }
}

}  // namespace

// A launch failure leaves `started` false and fills launchError instead of throwing. Otherwise the
// pump runs on this thread and writes timedOut into the result directly.
ProcessResult runProcessToCompletion(const ProcessOptions& options,
                                     std::optional<std::chrono::milliseconds> timeLimit) {
  ProcessResult result;
  Spawned spawned;
  if (int err = spawnChild(options, spawned)) {
    result.launchError = "The file \"" + options.executable.string() + "\" could not be launched: " +
                         std::strerror(err);
    return result;
  }
  result.started = true;
  Pump pump(spawned, options.standardInput.value_or(std::string()));
  std::optional<SteadyClock::time_point> deadline;
  if (timeLimit) deadline = SteadyClock::now() + *timeLimit;
  // Stream 0 is standard output and stream 1 standard error; neither is bounded here.
  auto append = [&](int stream, std::string_view bytes) {
    (stream == 0 ? result.standardOutput : result.standardError).append(bytes);
  };
  result.exit = pump.run([&](bool block) { return reapChild(spawned.pid, block); }, append, deadline,
                         result.timedOut);
  return result;
}

// Shared by the handle and the watcher thread, so either one may outlive the other.
struct ChildProcess::State {
  mutable std::mutex mutex;
  std::condition_variable ended;
  bool reaped = false;  // guarded by mutex; set while holding it, so signals never hit a reused pid
  // Set only after the last output has been read, so it may turn true later than `reaped`.
  bool finished = false;
  ProcessExit exit;
  std::string output;
  std::string error;
  size_t limit = 0;
};

ChildProcess::ChildProcess(std::shared_ptr<State> state, pid_t pid) : state_(std::move(state)), pid_(pid) {}

ChildProcess::~ChildProcess() = default;

// Spawn errors throw here. After that, all waiting, reaping and the exit handler belong to the
// detached thread, which holds copies of the state, the pid and the pipe ends.
std::shared_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options, ExitHandler onExit,
                                                  size_t captureLimit) {
  Spawned spawned;
  if (int err = spawnChild(options, spawned)) {
    throw errnoError(err, "cannot launch " + options.executable.string());
  }
  auto state = std::make_shared<State>();
  state->limit = captureLimit;
  auto child = std::make_shared<ChildProcess>(state, spawned.pid);
  std::thread([state, spawned, input = options.standardInput.value_or(std::string()),
               onExit = std::move(onExit)]() mutable {
    Pump pump(spawned, std::move(input));
    auto append = [&](int stream, std::string_view bytes) {
      std::lock_guard lock(state->mutex);
      std::string& buffer = stream == 0 ? state->output : state->error;
      // Keeps the first `limit` bytes of each stream. With a 64 KiB limit, 60 KiB already held and
      // 10 KiB arriving, 4 KiB are kept and the rest is dropped.
      if (buffer.size() < state->limit) buffer.append(bytes.substr(0, state->limit - buffer.size()));
    };
    auto reap = [&](bool block) -> std::optional<ProcessExit> {
      if (block) {
        // Wait without the lock, then reap under it: the child is a zombie
        // by now (pidfd readable), or we poll without blocking below.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(spawned.pid), &info, WEXITED | WNOWAIT);
      }
      // `reaped` is set under the same lock as waitpid, so sendSignal either runs while the pid is
      // still held or sees `reaped` and sends nothing.
      std::lock_guard lock(state->mutex);
      auto exit = reapChild(spawned.pid, false);
      if (exit) state->reaped = true;
      return exit;
    };
    bool timedOut = false;
    // No deadline is passed, so `timedOut` stays false and the child runs until it ends by itself.
    const ProcessExit exit = pump.run(reap, append, std::nullopt, timedOut);
    std::string output, error;
    {
      std::lock_guard lock(state->mutex);
      state->exit = exit;
      state->reaped = true;
      state->finished = true;
      // Copies are taken under the lock, so the handler can run without holding it.
      output = state->output;
      error = state->error;
    }
    // Waiters wake before the handler runs, so wait() may return while onExit is still running.
    state->ended.notify_all();
    if (onExit) onExit(exit, output, error);
  }).detach();
  return child;
}

// True until the watcher has reaped the child, even while its last output is still being drained.
bool ChildProcess::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return !state_->reaped;
}

// Holding the lock keeps the watcher from reaping between the check and kill, so the signal cannot
// reach a pid that has been reused.
bool ChildProcess::sendSignal(int signal) {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return false;
  return ::kill(pid_, signal) == 0;
}

bool ChildProcess::terminate() { return sendSignal(SIGTERM); }
bool ChildProcess::kill() { return sendSignal(SIGKILL); }

// Waits for `finished`, not `reaped`: the captured text is complete when this returns.
ProcessExit ChildProcess::wait() {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->finished; });
  return state_->exit;
}

std::optional<ProcessExit> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Returns nothing when the timeout passes before the child has ended and been drained.
  if (!state_->ended.wait_for(lock, timeout, [&] { return state_->finished; })) return std::nullopt;
  return state_->exit;
}

// A copy taken under the lock; it may be partial while the child is still running.
std::string ChildProcess::standardOutputText() const {
  std::lock_guard lock(state_->mutex);
  return state_->output;
}

std::string ChildProcess::standardErrorText() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

}  // namespace omra
