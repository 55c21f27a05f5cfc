#pragma once
// The node list straight from the controller's answer text to the script
// literal the page gets, without a JSON tree: the controller's answer is read
// with simdjson and the normalized map written in one pass into one buffer.
// The result is byte for byte jsonLiteral(normalizeProxiesForClient(the
// answer's "proxies")), with the same log lines; the differential test holds
// the two roads together. Pure function apart from the log; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

class WebLog;

struct RenderedNodeList {
  std::string literal;  // the normalized map as a script literal
  std::string summary;  // proxySummary of the normalized map
};

// None, with nothing logged, when `answerBody` is not a JSON object whose
// "proxies" is an object, or is JSON this reader refuses (integers beyond 64
// bits, nesting deeper than 1024, a byte-order mark): the caller then takes
// the tree road, which answers those the usual way.
std::optional<RenderedNodeList> renderNormalizedProxies(std::string_view answerBody,
                                                        std::string_view rememberedGroup, WebLog& log);

}  // namespace omra
