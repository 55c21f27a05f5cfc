#include "shell/frame_facts.h"

#include <boost/url/parse.hpp>

namespace omra {

FrameInfo frameInfoFromFacts(bool mainFrame, std::optional<std::string> uri, const std::string& origin) {
  FrameInfo info;
  info.mainFrame = mainFrame;
  if (uri && !uri->empty()) info.requestURL = std::move(*uri);
  // An opaque origin ("null") or anything unparseable has no protocol or host.
  if (auto parsed = boost::urls::parse_uri(origin); parsed && parsed->has_authority()) {
    info.originProtocol = parsed->scheme();
    info.originHost = parsed->encoded_host();
  }
  return info;
}

}  // namespace omra
