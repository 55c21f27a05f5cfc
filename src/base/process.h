#pragma once
// Child processes started directly (no shell, no PATH search) with
// posix_spawn. A launch failure, including a failed exec, is reported by the
// spawn call itself. Captured streams are drained while the child runs, so a
// child that writes more than a pipe holds never stalls. Only our own child
// is reaped, by its pid; no process-wide SIGCHLD handler is installed.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_function.h"

namespace omra {

enum class StreamDisposition {
  Inherit,  // the child writes to the program's own stream
  Discard,  // the child's stream goes to /dev/null
  Capture,  // a pipe, drained by us
};

struct ProcessOptions {
  std::filesystem::path executable;        // run as given; argv[0] is this path
  std::vector<std::string> arguments;      // argv[1...], passed as they are
  std::filesystem::path workingDirectory;  // empty: the program's own
  bool inheritEnvironment = true;
  std::map<std::string, std::string> environment;  // set on top of the inherited ones
  // Inherited variables not passed on: a name, or a prefix ending in "*".
  std::vector<std::string> withoutEnvironment;
  std::optional<std::string> standardInput;        // written to a pipe, then closed; none: /dev/null
  StreamDisposition standardOutput = StreamDisposition::Capture;
  StreamDisposition standardError = StreamDisposition::Capture;
  bool newProcessGroup = false;  // the child leads a process group of its own
};

// How a child ended.
struct ProcessExit {
  bool exited = false;  // exited normally; `status` is valid
  int status = -1;
  int signal = 0;  // the terminating signal when it did not exit normally
  bool succeeded() const { return exited && status == 0; }
  // "status=N" or "signal=N".
  std::string describe() const;
};

struct ProcessResult {
  bool started = false;
  std::string launchError;  // why the child could not be started (started == false)
  ProcessExit exit;
  bool timedOut = false;  // killed because the time limit passed
  std::string standardOutput;
  std::string standardError;
  bool succeeded() const { return started && exit.succeeded(); }
};

// Runs the child to its end on the calling thread, draining both captured
// streams while it runs. Without `timeLimit` it waits for ever; with one the
// child is killed (SIGKILL) when the limit passes.
ProcessResult runProcessToCompletion(const ProcessOptions& options,
                                     std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// A long-running child. A watcher thread drains its captured streams into
// bounded buffers (the first `captureLimit` bytes of each are kept, the rest
// is read and dropped), reaps it when it ends and then calls the exit handler
// once, on the watcher thread. Dropping the last handle does not stop the
// child; the watcher still reaps it.
class ChildProcess {
 public:
  using ExitHandler =
      UniqueFunction<void(const ProcessExit& exit, const std::string& standardOutput,
                          const std::string& standardError)>;

  // Throws Error (domain "POSIX") when the child cannot be started.
  static std::shared_ptr<ChildProcess> start(const ProcessOptions& options, ExitHandler onExit = {},
                                             size_t captureLimit = 64 * 1024);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool isRunning() const;
  // Sends SIGTERM / SIGKILL; false when the child has already been reaped.
  bool terminate();
  bool kill();
  bool sendSignal(int signal);
  // Blocks until the child has ended and its streams are drained.
  ProcessExit wait();
  std::optional<ProcessExit> waitFor(std::chrono::milliseconds timeout);
  // What has been captured so far (complete once the child has ended).
  std::string standardOutputText() const;
  std::string standardErrorText() const;

  struct State;
  explicit ChildProcess(std::shared_ptr<State> state, pid_t pid);

 private:
  std::shared_ptr<State> state_;
  pid_t pid_;
};

}  // namespace omra
