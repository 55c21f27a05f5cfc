#include <pthread.h>

#include <iostream>

#include "app/headless_host.h"

int main(int argc, char** argv) {
  // Blocked in every thread, so only the host's watcher takes them (children
  // get a clean mask when they are spawned).
  const sigset_t signals = omra::headlessTerminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return omra::runHeadlessHost(argc, argv, std::cin, std::cout, std::cerr, 120, true);
}
