/*
 * Builds process options from a path and argument list and hands them to `runProcessToCompletion`,
 * which holds no state between calls. `runProcess` discards both streams and keeps only the
 * success flag. `runProcessOutput` captures both streams, removes the named environment entries,
 * passes on the optional time limit and merges the two texts into one answer.
 */
#include "core/command_runner.h"

#include "base/process.h"
#include "base/utf8.h"

namespace omra {

namespace {

// Both output streams always get the same disposition, so a caller either keeps both texts or
// neither.
ProcessOptions optionsFor(const std::string& path, const std::vector<std::string>& arguments,
                          StreamDisposition streams) {
  ProcessOptions options;
  options.executable = path;
  options.arguments = arguments;
  options.standardOutput = streams;
  options.standardError = streams;
  return options;
}

}  // namespace

bool runProcess(const std::string& path, const std::vector<std::string>& arguments) {
  // The text is not wanted: the streams go to /dev/null, so nothing needs draining.
  return runProcessToCompletion(optionsFor(path, arguments, StreamDisposition::Discard)).succeeded();
}

ProcessOutput runProcessOutput(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& withoutEnvironment,
                               std::optional<std::chrono::milliseconds> timeLimit) {
  ProcessOptions options = optionsFor(path, arguments, StreamDisposition::Capture);
  options.withoutEnvironment = withoutEnvironment;
  const ProcessResult result = runProcessToCompletion(options, timeLimit);
  // When the child never started, `output` carries the launch error and `timedOut` keeps its
  // default of false.
  if (!result.started) return {false, result.launchError};
  std::string output;
  // Each stream is checked on its own and an invalid one is dropped whole: with invalid standard
  // output and standard error "x", the output is "x".
  if (isValidUtf8(result.standardOutput)) output = result.standardOutput;
  if (isValidUtf8(result.standardError)) output += result.standardError;
  // A child killed at the time limit counts as a failure even if its exit status reads as success.
  return {result.exit.succeeded() && !result.timedOut, std::move(output), result.timedOut};
}

}  // namespace omra
