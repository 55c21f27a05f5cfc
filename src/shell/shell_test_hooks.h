#pragma once
// Hooks for the window tests, the benchmark and the demo only. The product has
// no options; these environment variables are read by the shell alone and are
// all unset in normal use.
//   OMRA_SHELL_TEST_PROFILE     JSON platform profile file (as omra-headless --profile)
//   OMRA_SHELL_TEST_SCRIPT      body of an async function run in the page after the
//                               reveal; its result is printed as "omra.test.result: JSON"
//   OMRA_SHELL_TEST_SCREENSHOT  PNG file: the window is captured after the reveal (and
//                               after the script), then "omra.test.screenshot: PATH"
//   OMRA_SHELL_TEST_EXIT        "1": quit (through the normal termination) when done
//   OMRA_SHELL_TEST_ECHO        "1": a "nativeBridge" call named "__benchEcho" is answered
//                               true at once, before the bridge (the benchmark's floor)
// With any of them set, the shell prints "omra.test.revealed" at the reveal.
#include <filesystem>
#include <optional>
#include <string>

namespace omra {

struct ShellTestHooks {
  std::optional<std::filesystem::path> profile;
  std::optional<std::string> script;
  std::optional<std::filesystem::path> screenshot;
  bool exitWhenDone = false;
  bool benchEcho = false;

  bool any() const { return profile || script || screenshot || exitWhenDone || benchEcho; }
  static ShellTestHooks fromEnvironment();
};

}  // namespace omra
