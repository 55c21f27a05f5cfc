#pragma once
// Runs a short-lived outside executable to completion: spawned directly (no
// shell) with the program's environment, working directory and standard
// input; both output streams captured and drained while it runs. Both
// operations block the calling thread for the child's whole life, hold no
// state, never throw and log nothing; callers pick the thread.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace omra {

// True exactly when the child could be started and exited with status 0. Its
// output is discarded; a child ended by a signal is a failure.
bool runProcess(const std::string& path, const std::vector<std::string>& arguments);

struct ProcessOutput {
  bool ok = false;
  // Started: the whole standard output followed directly by the whole
  // standard error, each decoded as UTF-8 (a stream that is not valid UTF-8
  // contributes the empty text). Not started: the description of the launch error.
  std::string output;
  bool timedOut = false;  // killed when the time limit passed (ok is then false)
};

// With a time limit the child is killed (SIGKILL) once it passes.
ProcessOutput runProcessOutput(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& withoutEnvironment = {},
                               std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

}  // namespace omra
