#pragma once
// The proxy store of the desktop this process runs on, as the page is told
// it in getBootstrap ("proxyDesktop"): "gnome", "kde" or "none" (no setting
// the desktop's applications follow; the page then offers TUN and a terminal
// command instead).
#include <string>

namespace omra {

std::string thisProxyDesktopName();

}  // namespace omra
