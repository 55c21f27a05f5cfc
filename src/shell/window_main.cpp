// The window process of the program (omra starts it whenever the window is
// shown): the web view that hosts the front end. Started by anything else, it
// has no link and exits.
#include "shell/window_application.h"

int main(int argc, char** argv) { return omra::runWindowProcess(argc, argv, nullptr, false); }
