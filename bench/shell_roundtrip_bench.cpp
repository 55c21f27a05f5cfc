// The bridge in the real web view: page -> native -> page round trips of
// "getSettings" against a bare handler that answers at once (no dispatch, no
// log, no file: the platform's floor), measured in the same page; and the time
// from a cold start of the application to the reveal. Needs Xvfb; uses the
// display in DISPLAY or starts its own.
//   build-shell/bench/shell_roundtrip_bench [calls]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the application and returns the time until it prints `marker`, and
// everything it printed until it exited.
double runUntilMarker(const std::map<std::string, std::string>& env, const std::string& marker, std::string& out) {
  // The clock starts before the fork, so the measured time includes process creation, the exec and
  // the application's own start-up until the marker shows in its output.
  int outPipe[2];
  if (::pipe(outPipe) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  // In the child, standard output goes to the pipe's write end; the parent closes its own copy, so
  // its read loop sees end of file only once the application and its helpers have closed theirs.
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    // The third argument 1 overwrites a variable the child inherited, so the map adds to the
    // parent's environment rather than replacing it.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    const std::string app = omra::test::bundlePath("omra-test-shell");
    ::execl("/usr/bin/timeout", "timeout", "-k", "5", "300", app.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(outPipe[1]);
  // This stays -1 if the marker never appears, and the function returns that value.
  double seconds = -1;
  char buffer[4096];
  // The loop reads until end of file, not just until the marker, so `out` holds everything the
  // application printed and the process has exited before waitpid.
  for (ssize_t n; (n = ::read(outPipe[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
    // The marker is sought in all the text gathered so far, so a marker split across two reads is
    // still found; only the first sighting sets the time.
    if (seconds < 0 && out.find(marker) != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  ::close(outPipe[0]);
  ::waitpid(pid, nullptr, 0);
  return seconds;
}

// The call count is spliced between two raw strings; after a warm-up of 50 calls of each kind
// whose samples are dropped, the loop runs ceil(calls/100) rounds, so 1000 gives 10 rounds and 100
// samples of 10 calls per kind, and 150 gives 2 rounds and 200 calls per kind. With 100 sorted
// samples, at(0.5) reads index 49 and at(0.99) index 98; the mean is the whole round time over all
// calls.
std::string probeScript(int calls) {
  return R"JS(
const call = (name) => window.omraShell.callNative(name);
// The page's clock ticks in whole milliseconds, so each sample is the mean of
// a group of ten sequential calls. The two kinds alternate in rounds of 100
// calls, so a machine that gets busier or quieter meanwhile weighs on both.
const group = 10;
const runs = { floor: [], settings: [] };
const totals = { floor: 0, settings: 0 };
async function round(kind, name, count) {
  const begin = performance.now();
  for (let i = 0; i < count; i += group) {
    const start = performance.now();
    for (let j = 0; j < group; j++) await call(name);
    runs[kind].push((performance.now() - start) / group);
  }
  totals[kind] += performance.now() - begin;
}
await round("floor", "__benchEcho", 50);
await round("settings", "getSettings", 50);
runs.floor.length = runs.settings.length = 0;
totals.floor = totals.settings = 0;
const calls = )JS" + std::to_string(calls) + R"JS(;
for (let done = 0; done < calls; done += 100) {
  await round("floor", "__benchEcho", 100);
  await round("settings", "getSettings", 100);
}
const summary = (kind) => {
  const times = runs[kind].slice().sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
  return { median: at(0.5), p99: at(0.99), mean: totals[kind] / (times.length * group) };
};
return { floor: summary("floor"), settings: summary("settings") };
)JS";
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument, 1000 calls of each kind are measured.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::map<std::string, std::string> env;
  std::unique_ptr<omra::test::VirtualDisplay> virtualDisplay;
  // A non-empty DISPLAY is used as it is; otherwise a virtual display is started, and its
  // environment becomes the whole map.
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    env["DISPLAY"] = display;
  } else {
    virtualDisplay = std::make_unique<omra::test::VirtualDisplay>();
    env = virtualDisplay->environment();
  }
  // std::map::insert leaves a key that is already present untouched, so values the virtual display
  // set for these names win.
  env.insert({{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
              {"OMRA_SHELL_TEST_EXIT", "1"}});
  std::printf("start-up to reveal (fresh home each run):\n");
  // Three cold starts, each with its own empty home, so no state from an earlier run carries over.
  for (int run = 0; run < 3; ++run) {
    omra::test::TempDir home;
    env["HOME"] = home.path().string();
    std::string out;
    // runUntilMarker returns only after the application has exited, so the application must end on
    // its own or hit the timeout.
    const double seconds = runUntilMarker(env, "omra.test.revealed", out);
    std::printf("  run %d: %.0f ms%s\n", run + 1, seconds * 1000, run == 0 ? " (first start of this benchmark)" : "");
  }

  // The probe run gets a fresh home as well, plus the echo handler switch and the page script.
  omra::test::TempDir home;
  env["HOME"] = home.path().string();
  env["OMRA_SHELL_TEST_ECHO"] = "1";
  env["OMRA_SHELL_TEST_SCRIPT"] = probeScript(calls);
  std::string out;
  // The returned time is not used; the result line is sought again in the full output.
  runUntilMarker(env, "omra.test.result: ", out);
  const auto at = out.find("omra.test.result: ");
  if (at == std::string::npos) {
    std::fprintf(stderr, "no result:\n%s\n", out.c_str());
    return 1;
  }
  // 18 is the length of "omra.test.result: "; the JSON runs to the next newline, and if there is
  // none, npos makes substr take the rest of the output.
  const auto result = omra::Json::parse(out.substr(at + 18, out.find('\n', at) - at - 18));
  // Each JSON number converts implicitly to double.
  const double floorMedian = result["floor"]["median"], floorP99 = result["floor"]["p99"];
  const double median = result["settings"]["median"], p99 = result["settings"]["p99"];
  const double floorMean = result["floor"]["mean"], mean = result["settings"]["mean"];
  std::printf("round trip page -> native -> page, %d sequential calls each in alternating rounds of 100, ms per call\n",
              calls);
  std::printf("(median and p99 over samples of 10 calls; the page clock has 1 ms resolution):\n");
  std::printf("  bare handler (floor): median %.3f  p99 %.3f  mean %.3f\n", floorMedian, floorP99, floorMean);
  std::printf("  getSettings:          median %.3f  p99 %.3f  mean %.3f\n", median, p99, mean);
  // Each ratio divides the getSettings figure by the bare handler's figure of the same statistic.
  std::printf("  getSettings / floor:  median %.2fx  p99 %.2fx  mean %.2fx\n", median / floorMedian, p99 / floorP99,
              mean / floorMean);

  return 0;
}
