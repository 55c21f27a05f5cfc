#include "shell/window_application.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>

#include "shell/window_delegate.h"
#include "window_link/window_messages.h"

namespace omra {

int runWindowProcess(int argc, char** argv, WindowObserver* observer) {
  struct stat link {};
  if (::fstat(window_link::kLinkDescriptor, &link) != 0 || !S_ISSOCK(link.st_mode)) {
    std::cerr << "omra-window: the window of omra; start omra instead\n";
    return 2;
  }
  gtk_init(&argc, &argv);
  MessageSocket socket(window_link::kLinkDescriptor);
  std::unique_ptr<WindowDelegate> delegate;
  socket.start(
      [&](const Json& message) {
        if (delegate) {
          delegate->receive(message);
        } else if (message.value("type", Json()) == window_link::kHello) {
          delegate = std::make_unique<WindowDelegate>(message, socket, observer);
          delegate->start();
        }
      },
      [] { gtk_main_quit(); });
  gtk_main();
  delegate.reset();
  return 0;
}

}  // namespace omra
