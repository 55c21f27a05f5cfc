/*
 * Accepts a bridge message only from the main frame whose request URL parses with the frontend
 * scheme and host (compared case-insensitively) and exactly the shell page path, and whose
 * reported origin has that same scheme and host.
 */
#include "bridge/origin_check.h"

#include <boost/url/parse.hpp>

#include "base/text.h"
#include "state/constants.h"

namespace omra {

bool isTrustedBridgeMessage(const FrameInfo& frame) {
  if (!frame.mainFrame) return false;
  if (!frame.requestURL) return false;
  auto parsed = boost::urls::parse_uri_reference(*frame.requestURL);
  if (!parsed) return false;
  const auto& url = *parsed;
  if (!url.has_scheme() || toLowerCase(url.scheme()) != kFrontendScheme) return false;
  if (!url.has_authority() || toLowerCase(url.encoded_host()) != kFrontendHost) return false;
  if (url.encoded_path() != kShellPagePath) return false;
  if (toLowerCase(frame.originProtocol) != kFrontendScheme) return false;
  if (toLowerCase(frame.originHost) != kFrontendHost) return false;
  return true;
}

}  // namespace omra
