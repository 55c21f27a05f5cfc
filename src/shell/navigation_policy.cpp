/*
 * Decides from a URL alone, and the frame it targets, whether the web view loads a navigation,
 * hands it to the desktop, or cancels it. Both decisions parse with Boost.URL and compare schemes
 * in lower case, so a URL that fails to parse is always cancelled and never opened.
 */
#include "shell/navigation_policy.h"

#include <boost/url/parse.hpp>

#include "base/text.h"
#include "state/constants.h"

namespace omra {

bool shouldOpenExternally(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const std::string scheme = toLowerCase(parsed->scheme());
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

NavigationDecision decideNavigationPolicy(const std::optional<std::string>& url, FrameTarget target) {
  if (!url) return NavigationDecision::cancel;
  auto parsed = boost::urls::parse_uri(*url);
  if (!parsed) return NavigationDecision::cancel;
  // Scheme and host are folded to lower case but the encoded path must match exactly; the query
  // and fragment are not part of the path, so they do not affect the match.
  const bool shellPage = toLowerCase(parsed->scheme()) == kFrontendScheme && parsed->has_authority() &&
                         toLowerCase(parsed->encoded_host()) == kFrontendHost &&
                         parsed->encoded_path() == kShellPagePath;
  if (shellPage && target != FrameTarget::subFrame) return NavigationDecision::allow;
  if (shouldOpenExternally(*url) && target == FrameTarget::mainFrame) return NavigationDecision::openExternally;
  return NavigationDecision::cancel;
}

NavigationDecision decideNewWindowPolicy(const std::optional<std::string>& url) {
  if (url && shouldOpenExternally(*url)) return NavigationDecision::openExternally;
  return NavigationDecision::cancel;
}

}  // namespace omra
