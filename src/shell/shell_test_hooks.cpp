#include "shell/shell_test_hooks.h"

#include <cstdlib>

namespace omra {

ShellTestHooks ShellTestHooks::fromEnvironment() {
  auto value = [](const char* name) -> std::optional<std::string> {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  };
  ShellTestHooks hooks;
  if (auto v = value("OMRA_SHELL_TEST_PROFILE")) hooks.profile = *v;
  hooks.script = value("OMRA_SHELL_TEST_SCRIPT");
  if (auto v = value("OMRA_SHELL_TEST_SCREENSHOT")) hooks.screenshot = *v;
  hooks.exitWhenDone = value("OMRA_SHELL_TEST_EXIT") == std::optional<std::string>("1");
  hooks.benchEcho = value("OMRA_SHELL_TEST_ECHO") == std::optional<std::string>("1");
  return hooks;
}

}  // namespace omra
