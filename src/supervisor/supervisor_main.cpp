// The program: the status item, the bridge and the core's supervision, and a
// window process started whenever the window is shown. It takes no options
// and reads no settings from its environment beyond the desktop's own (HOME,
// DISPLAY).
#include "supervisor/supervisor_application.h"

int main(int argc, char** argv) {
  return omra::runSupervisor(argc, argv, omra::PlatformProfile::linuxDefaults(), nullptr, "omra-window");
}
