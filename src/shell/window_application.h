#pragma once
// The window process around its delegate: the link to the program on
// descriptor 3, GTK's main loop. It ends when the user's close hides the
// window or when the link closes (the program ended or let it go).
#include "shell/window_observer.h"

namespace omra {

// Runs the window process to its end and returns its exit status; 2 when it
// was not started by the program (no link). The product's window finds the
// page's files and the tool that opens links where the product keeps them,
// whatever the link says: whoever starts it with a link of their own cannot
// have it load another page. Only the test build (`placesFromLink`) takes
// them from the program's first message, which has them from its profile.
int runWindowProcess(int argc, char** argv, WindowObserver* observer, bool placesFromLink);

}  // namespace omra
