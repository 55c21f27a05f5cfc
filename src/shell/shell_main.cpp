// The GTK/WebKitGTK application: one window hosting the front end, a status
// item. It takes no options and reads no settings from its environment beyond
// the desktop's own (HOME, DISPLAY).
#include "shell/shell_application.h"

int main(int argc, char** argv) {
  return omra::runShellApplication(argc, argv, omra::PlatformProfile::linuxDefaults(), nullptr);
}
