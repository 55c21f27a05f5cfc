// The test build of the window process: the product's plus the hooks of
// window_link/test_hooks_environment.h. Started by omra-test-shell; never installed.
#include "shell/window_application.h"
#include "shell/window_test_hooks.h"

int main(int argc, char** argv) {
  const auto hooks = omra::ShellTestHooks::fromEnvironment();
  omra::printTestPhase(hooks, "windowProcessUp");
  omra::WindowTestObserver observer(hooks);
  return omra::runWindowProcess(argc, argv, &observer, true);
}
