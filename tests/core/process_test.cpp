// The spawning primitive under the command runner and the core lifecycle.
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/error.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// Runs the script through /bin/sh -c, so a test can look at the child's own /proc entry through
// $$.
ProcessOptions shell(const std::string& script) {
  ProcessOptions options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  return options;
}

TEST(RunProcessToCompletion, WritesStandardInputThenClosesIt) {
  ProcessOptions options;
  options.executable = "/bin/cat";
  // Two million bytes is far beyond a pipe's buffer, so the runner must feed the input while it
  // drains output. cat only ends when its input is closed, and the trailing "end" shows the last
  // bytes arrived.
  std::string input(2'000'000, 'x');
  input += "end";
  options.standardInput = input;
  const ProcessResult result = runProcessToCompletion(options);
  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, input);
}

TEST(RunProcessToCompletion, WithoutInputTheChildReadsTheNullDevice) {
  // Whatever the program's own standard input is, a child never reads it.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Swaps the test's own fd 0 for a pipe that holds "secret". The child then prints where its fd 0
  // points and copies whatever it reads, so the expected "/dev/null\n" alone means it read
  // nothing.
  const int savedInput = ::dup(0);
  ASSERT_EQ(::dup2(pipeEnds[0], 0), 0);
  ASSERT_EQ(::write(pipeEnds[1], "secret\n", 7), 7);
  const ProcessResult result = runProcessToCompletion(shell("readlink /proc/self/fd/0; cat"));
  ::dup2(savedInput, 0);
  ::close(savedInput);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, "/dev/null\n");
}

TEST(RunProcessToCompletion, ChildThatIgnoresItsInputDoesNotHurtTheProgram) {
  ProcessOptions options;
  options.executable = "/bin/true";
  // /bin/true exits without reading, so writing 8 MB fails partway. The test passes only if the
  // runner gets an error back and the test process survives.
  options.standardInput = std::string(8'000'000, 'x');  // the pipe closes early: EPIPE, no SIGPIPE
  EXPECT_TRUE(runProcessToCompletion(options).succeeded());
}

TEST(RunProcessToCompletion, WorkingDirectoryAndEnvironmentOptions) {
  test::TempDir dir;
  // pwd -P prints the resolved path, which is why the expected value goes through canonical().
  // With inheritEnvironment off, HOME is missing and the shell prints "unset".
  ProcessOptions options = shell("printf '%s|%s|%s' \"$(pwd -P)\" \"$EXTRA\" \"${HOME:-unset}\"");
  options.workingDirectory = dir.path();
  options.inheritEnvironment = false;
  options.environment = {{"EXTRA", "value"}};
  const ProcessResult result = runProcessToCompletion(options);
  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, std::filesystem::canonical(dir.path()).string() + "|value|unset");
}

TEST(RunProcessToCompletion, WithheldVariablesAreNotInherited) {
  ::setenv("OMRA_TEST_WITHHELD_A", "a", 1);
  ::setenv("OMRA_TEST_WITHHELD_B", "b", 1);
  ::setenv("OMRA_TEST_KEPT", "kept", 1);
  ProcessOptions options = shell(
      "printf '%s|%s|%s' \"${OMRA_TEST_WITHHELD_A:-none}\" \"${OMRA_TEST_WITHHELD_B:-none}\" \"${OMRA_TEST_KEPT:-none}\"");
  // The wildcard entry drops both A and B. The other entry is an exact name that only starts with
  // OMRA_TEST_KEPT, so it does not remove OMRA_TEST_KEPT.
  options.withoutEnvironment = {"OMRA_TEST_WITHHELD_*", "OMRA_TEST_KEPT_NOT"};
  const ProcessResult result = runProcessToCompletion(options);
  ::unsetenv("OMRA_TEST_WITHHELD_A");
  ::unsetenv("OMRA_TEST_WITHHELD_B");
  ::unsetenv("OMRA_TEST_KEPT");
  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, "none|none|kept");
}

TEST(RunProcessToCompletion, MissingWorkingDirectoryIsALaunchFailure) {
  ProcessOptions options = shell("true");
  options.workingDirectory = "/nonexistent/dir";
  const ProcessResult result = runProcessToCompletion(options);
  // A directory that cannot be entered is reported as a start that never happened, with a message,
  // and not as an exit status.
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.launchError.empty());
}

TEST(RunProcessToCompletion, DescriptorsOfTheProgramDoNotLeakIntoTheChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  // The child checks its own fd table for the write end's number; "clean" means that descriptor
  // was closed before the child's program ran.
  const ProcessResult result = runProcessToCompletion(
      shell("if [ -e /proc/$$/fd/" + std::to_string(fds[1]) + " ]; then echo leaked; else echo clean; fi"));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(result.standardOutput, "clean\n");
}

TEST(RunProcessToCompletion, IgnoredSignalsOfTheProgramAreNotInherited) {
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  const ProcessResult result = runProcessToCompletion(shell("grep SigIgn /proc/$$/status"));
  ::signal(SIGPIPE, previous);
  ASSERT_EQ(result.standardOutput.rfind("SigIgn:\t", 0), 0u) << result.standardOutput;
  // SigIgn is a hex mask in which signal n is bit n-1. For SIGPIPE (13) that is bit 12, mask
  // 0x1000, and it must be clear even though the test ignores SIGPIPE while spawning.
  const unsigned long long ignored = std::stoull(result.standardOutput.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.standardOutput;
}

TEST(RunProcessToCompletion, GrandchildHoldingThePipeDoesNotDelayTheEnd) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep keeps the output pipe open for 5 s; the 3 s bound shows the run ends when
  // the shell exits and does not wait for the pipe to close.
  const ProcessResult result = runProcessToCompletion(shell("sleep 5 & echo done"));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(RunProcessToCompletion, TimeLimitKillsTheChild) {
  // exec makes sleep replace the shell, so the kill after 200 ms reaches the process that would
  // run on. Output written before the kill is still returned.
  const ProcessResult result = runProcessToCompletion(shell("echo started; exec sleep 30"), 200ms);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.exit.exited);
  EXPECT_EQ(result.exit.signal, SIGKILL);
  EXPECT_EQ(result.standardOutput, "started\n");
  EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, TerminateEndsItAndTheExitHandlerRunsOnce) {
  std::atomic<int> calls{0};
  ProcessExit seen;
  std::string seenError;
  ProcessOptions options = shell("echo ready >&2; exec sleep 30");
  options.standardOutput = StreamDisposition::Discard;
  auto child = ChildProcess::start(options, [&](const ProcessExit& exit, const std::string&, const std::string& err) {
    seen = exit;
    seenError = err;
    ++calls;
  });
  EXPECT_GT(child->pid(), 0);
  EXPECT_TRUE(child->isRunning());
  // An empty result here means the child is still running when the 50 ms wait ends.
  EXPECT_FALSE(child->waitFor(50ms).has_value());
  EXPECT_TRUE(child->terminate());
  const ProcessExit exit = child->wait();
  EXPECT_FALSE(exit.exited);
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_EQ(exit.describe(), "signal=" + std::to_string(SIGTERM));
  EXPECT_FALSE(child->isRunning());
  EXPECT_FALSE(child->terminate());  // reaped: no signal can reach a reused pid
  // The handler runs on the watcher thread right after the state is published.
  for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.signal, SIGTERM);
  EXPECT_EQ(seenError, "ready\n");
}

TEST(ChildProcess, TalkativeChildIsDrainedIntoABoundedBuffer) {
  // The third argument bounds the kept standard error to 1000 bytes. The child writes 5 MB there
  // and must not block, or it would never reach its output line or exit status 7.
  auto child = ChildProcess::start(shell("head -c 5000000 /dev/zero | tr '\\0' a >&2; echo out; exit 7"), {}, 1000);
  const ProcessExit exit = child->wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 7);
  EXPECT_EQ(child->standardErrorText(), std::string(1000, 'a'));
  EXPECT_EQ(child->standardOutputText(), "out\n");
}

TEST(ChildProcess, LaunchFailureThrows) {
  ProcessOptions options;
  options.executable = "/nonexistent/core";
  // Unlike runProcessToCompletion, which reports started as false, start() throws when the program
  // cannot be run.
  EXPECT_THROW(ChildProcess::start(options), Error);
}

TEST(ChildProcess, DroppedHandleStillReapsTheChild) {
  std::atomic<bool> ended{false};
  pid_t pid = 0;
  {
    auto child = ChildProcess::start(shell("exit 0"),
                                     [&](const ProcessExit&, const std::string&, const std::string&) { ended = true; });
    pid = child->pid();
  }
  for (int i = 0; i < 400 && !ended; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
  // kill with signal 0 only checks that the pid exists; it fails here because the watcher reaped
  // the child after the handle was dropped.
  EXPECT_NE(::kill(pid, 0), 0);  // no zombie left behind
}

}  // namespace
}  // namespace omra
