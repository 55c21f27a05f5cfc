// The test build of the shell: the product's application plus the hooks of
// shell_test_hooks.h. Built for the window tests, the benchmark and the demo;
// never installed.
#include <iostream>

#include "shell/shell_application.h"
#include "shell/shell_test_hooks.h"

int main(int argc, char** argv) {
  const auto hooks = omra::ShellTestHooks::fromEnvironment();
  omra::PlatformProfile profile;
  try {
    profile = hooks.platformProfile();
  } catch (const std::exception& e) {
    std::cerr << "omra-test-shell: " << e.what() << '\n';
    return 2;
  }
  omra::ShellTestObserver observer(hooks);
  return omra::runShellApplication(argc, argv, std::move(profile), &observer);
}
