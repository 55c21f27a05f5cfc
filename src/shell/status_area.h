#pragma once
// Whether this desktop shows status items at all. GNOME without its
// AppIndicator extension (Debian's and Fedora's default) has no status area:
// a window hidden there would leave a running program nothing on screen leads
// back to. Main thread.
#include <gtk/gtk.h>

namespace omra {

// True when a StatusNotifierWatcher with a registered host is on the session
// bus (KDE Plasma, GNOME with the extension, most panels), or an XEmbed tray
// owns this X screen's tray selection (the fallback the status item takes).
bool statusAreaShown(GtkWidget* window);

}  // namespace omra
