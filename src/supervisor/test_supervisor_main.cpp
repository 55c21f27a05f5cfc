// The test build of the program: the product's supervisor plus the hooks of
// window_link/test_hooks_environment.h, with the test build of the window
// process. Built for the window tests, the benchmark and the demo; never installed.
#include <iostream>

#include "supervisor/supervisor_application.h"
#include "supervisor/supervisor_test_hooks.h"

int main(int argc, char** argv) {
  const auto hooks = omra::ShellTestHooks::fromEnvironment();
  omra::PlatformProfile profile;
  try {
    profile = hooks.profile ? omra::PlatformProfile::fromFile(*hooks.profile) : omra::PlatformProfile::linuxDefaults();
  } catch (const std::exception& e) {
    std::cerr << "omra-test-shell: " << e.what() << '\n';
    return 2;
  }
  omra::SupervisorTestObserver observer(hooks);
  return omra::runSupervisor(argc, argv, std::move(profile), &observer, "omra-test-window");
}
