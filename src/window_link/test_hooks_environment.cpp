/*
 * Reads the OMRA_SHELL_TEST_* variables into a ShellTestHooks value and prints the test marker
 * lines to standard output.
 */
#include "window_link/test_hooks_environment.h"

#include <glib.h>

#include <cstdlib>
#include <iostream>

namespace omra {

ShellTestHooks ShellTestHooks::fromEnvironment() {
  auto value = [](const char* name) -> std::optional<std::string> {
    const char* text = std::getenv(name);
    // Unset and empty variables alike count as absent.
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  };
  ShellTestHooks hooks;
  if (auto v = value("OMRA_SHELL_TEST_PROFILE")) hooks.profile = *v;
  hooks.script = value("OMRA_SHELL_TEST_SCRIPT");
  hooks.reopenScript = value("OMRA_SHELL_TEST_REOPEN_SCRIPT");
  if (auto v = value("OMRA_SHELL_TEST_SCREENSHOT")) hooks.screenshot = *v;
  // Only the exact text "1" switches a flag on; "true" leaves it off.
  hooks.exitWhenDone = value("OMRA_SHELL_TEST_EXIT") == std::optional<std::string>("1");
  hooks.benchEcho = value("OMRA_SHELL_TEST_ECHO") == std::optional<std::string>("1");
  hooks.holdBridge = value("OMRA_SHELL_TEST_HOLD_BRIDGE") == std::optional<std::string>("1");
  hooks.closeWindow = value("OMRA_SHELL_TEST_CLOSE") == std::optional<std::string>("1");
  return hooks;
}

// std::endl flushes, so a reader on a pipe sees each line at once.
void printTestLine(const std::string& line) { std::cout << line << std::endl; }

void printTestPhase(const ShellTestHooks& hooks, const char* name) {
  // Wall-clock microseconds since the epoch.
  if (hooks.any()) printTestLine(std::string("omra.test.phase: ") + name + " " + std::to_string(g_get_real_time()));
}

}  // namespace omra
