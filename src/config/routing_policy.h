#pragma once
// The routing policy written around a subscription that carries none: five
// service selection groups and the ordered rule list.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

// The configuration text with the service groups added, and the six targets
// the rules point to (each a group name or "DIRECT").
struct RoutingPolicy {
  std::string text;
  std::string primary;
  std::string ai;
  std::string google;
  std::string apple;
  std::string microsoft;
  std::string streaming;
};

// Names of the proxy-groups section's entries, in order of first appearance,
// no duplicates.
std::vector<std::string> proxyGroupNames(std::string_view text);

// `base`, or base-2, base-3, ... the first not in `existing`; the chosen name
// is added to `existing`.
std::string uniqueProxyGroupName(std::string_view base, std::set<std::string>& existing);

// Adds the AI, Google, Apple, Microsoft and Streaming groups at the end of the
// proxy-groups section, indented like its entries.
RoutingPolicy appendRoutingPolicyGroups(std::string_view text, std::string_view primaryGroup);
// The same on a text the caller gives up: the groups are inserted in its own
// buffer when its line breaks are all LF (no copy of a large text).
RoutingPolicy appendRoutingPolicyGroupsTo(std::string text, std::string_view primaryGroup);

// The "rules:" section: the 60 rules in order, targets from the policy.
std::string routingRulesBlock(const RoutingPolicy& policy);

}  // namespace omra
