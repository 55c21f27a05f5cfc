#pragma once
// The window process around its delegate: the link to the program on
// descriptor 3, GTK's main loop. It ends when the user's close hides the
// window or when the link closes (the program ended or let it go).
#include "shell/window_observer.h"

namespace omra {

// Runs the window process to its end and returns its exit status; 2 when it
// was not started by the program (no link).
int runWindowProcess(int argc, char** argv, WindowObserver* observer);

}  // namespace omra
