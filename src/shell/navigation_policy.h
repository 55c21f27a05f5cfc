#pragma once
// What the window does with a navigation the page starts, and with a request
// for a new window. Platform-neutral so it can be tested without a display.
#include <optional>
#include <string>

namespace omra {

enum class NavigationDecision {
  allow,           // the shell page in the main frame
  openExternally,  // hand to the desktop's default handler, cancel in the view
  cancel,
};

// http, https and mailto (scheme compared in lower case).
bool shouldOpenExternally(const std::string& url);

// Which frame a navigation loads. WebKitGTK does not say at the time of the
// decision, so the caller may only know it later (see app_delegate.cpp).
enum class FrameTarget { mainFrame, subFrame, unknown };

// The shell page is allowed unless the target is known to be a sub-frame (the
// caller checks again once it is known); http, https and mailto are opened
// outside only when the target is known to be the main frame; everything else
// is cancelled.
NavigationDecision decideNavigationPolicy(const std::optional<std::string>& url, FrameTarget target);

// A request for a new window never creates one; http, https and mailto are
// handed to the desktop.
NavigationDecision decideNewWindowPolicy(const std::optional<std::string>& url);

}  // namespace omra
