#pragma once
// The subscription as the panel hands it out: the user's nodes, narrowed by
// the request's "types" and "filter" (with the info pseudo-nodes in front), in the format chosen by the "flag" query item
// or the User-Agent: the core's YAML for Clash.Meta-family clients (and the
// plain Clash format), share links in base64 for everything else.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "panel_data.h"

namespace panel {

enum class SubscriptionFormat { ClashMeta, Clash, General };

// The format the panel picks for a lower-cased flag or User-Agent.
SubscriptionFormat subscriptionFormatFor(const std::string& flag);

struct SubscriptionAnswer {
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The request's "types" (node types to keep) and "filter" (keywords a kept
// node's name or tags must hold), as given.
struct SubscriptionFilter {
  std::string types;
  std::string filter;
};

// `servedPorts`: the real port of every node served by this stand-in, by
// name. `hostHeader`: the request's Host, which the YAML sends DIRECT.
SubscriptionAnswer renderSubscription(const PanelData& data, const User& user,
                                      const std::map<std::string, int>& servedPorts, SubscriptionFormat format,
                                      const std::string& hostHeader, const SubscriptionFilter& filter, int64_t now);

// The traffic text of the panel ("9.5 GB", "300 MB", "0").
std::string trafficText(double bytes);

// PHP's rawurlencode.
std::string rawUrlEncode(const std::string& text);

}  // namespace panel
