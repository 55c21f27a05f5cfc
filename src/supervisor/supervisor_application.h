#pragma once
// The process around the delegate: one GtkApplication per user session (a
// second launch brings the window forward and exits), the termination
// signals, the main loop.
#include <filesystem>

#include "state/platform_profile.h"
#include "supervisor/supervisor_observer.h"

namespace omra {

// Runs the program to its end and returns the process's exit status.
// `observer` may be null (the product); `windowProgram` is the file name of the
// window process's program, beside this one.
int runSupervisor(int argc, char** argv, PlatformProfile profile, SupervisorObserver* observer,
                  const std::string& windowProgram);

}  // namespace omra
