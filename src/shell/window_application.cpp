#include "shell/window_application.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>

#include "shell/window_delegate.h"
#include "state/locations.h"
#include "state/platform_profile.h"
#include "window_link/window_messages.h"

namespace omra {

int runWindowProcess(int argc, char** argv, WindowObserver* observer, bool placesFromLink) {
  struct stat link {};
  if (::fstat(window_link::kLinkDescriptor, &link) != 0 || !S_ISSOCK(link.st_mode)) {
    std::cerr << "omra-window: the window of omra; start omra instead\n";
    return 2;
  }
  // The page is drawn without hardware acceleration (a fixed 420x560 form).
  // Without these, GDK loads Mesa at its start to choose a visual and WebKit
  // creates an OpenGL context for its first view only to learn whether it
  // could composite: work the window would pay at every opening. Values the
  // user set stay theirs.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  gtk_init(&argc, &argv);
  MessageSocket socket(window_link::kLinkDescriptor);
  std::unique_ptr<WindowDelegate> delegate;
  socket.start(
      [&](const Json& message) {
        if (delegate) {
          delegate->receive(message);
        } else if (message.value("type", Json()) == window_link::kHello) {
          Json hello = message;
          if (!placesFromLink) {
            const auto product = PlatformProfile::linuxDefaults();
            hello["dist"] = Locations::derive(product.home, product.resources).distURL.string();
            hello["openTool"] = product.openTool.string();
          }
          delegate = std::make_unique<WindowDelegate>(hello, socket, observer);
          delegate->start();
        }
      },
      [] { gtk_main_quit(); });
  gtk_main();
  delegate.reset();
  return 0;
}

}  // namespace omra
