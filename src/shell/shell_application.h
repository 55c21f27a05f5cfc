#pragma once
// The process around the delegate: one GtkApplication per user session (a
// second launch brings the first window forward and exits), the termination
// signals, the main loop.
#include "shell/shell_observer.h"
#include "state/platform_profile.h"

namespace omra {

// Runs the application to its end and returns the process's exit status.
// `observer` may be null (the product).
int runShellApplication(int argc, char** argv, PlatformProfile profile, ShellObserver* observer);

}  // namespace omra
