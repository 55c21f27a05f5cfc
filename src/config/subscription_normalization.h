#pragma once
// Turns a subscription into a runnable core configuration. A subscription
// that carries the full profile (TUN, sniffer, DNS, mrs rule providers, rules,
// geo-auto-update) is kept with a small local overlay (server-managed road);
// any other keeps only its proxies and groups, and the local DNS, sniffer,
// TUN, rule providers, policy groups and rules are written around them
// (local-fallback road). Pure text functions; the output has LF line ends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

class WebLog;

// Stored settings the normalization reads.
struct NormalizationSettings {
  std::string mode;                    // the mode setting, used without an override
  std::string lastSelectedProxyGroup;  // the group of the last selection
  std::string controllerSecret;        // what the controller demands of every request
};

// The missing profile features, in the order tun, sniffer, dns,
// rule-providers, rules, mrs, geo-auto-update.
std::vector<std::string> missingServerManagedProfileFeatures(std::string_view text);
bool isServerManagedMihomo2026Config(std::string_view text);

// The main selection group: the last selected group when it exists (and is
// not the selector), else the first known main-group name, else the first
// group; none without groups.
std::optional<std::string> primaryProxyGroupName(std::string_view text, std::string_view lastSelectedProxyGroup);

std::string normalizedServerManagedConfigText(std::string_view text, bool tun, std::string_view mode,
                                              std::string_view controllerSecret = {});
std::string fallbackNormalizedConfigText(std::string_view text, bool tun, std::string_view mode,
                                         std::string_view lastSelectedProxyGroup, std::string_view controllerSecret = {});

// Probes the subscription, logs the road taken and returns its result. The
// mode is the override when given, else the stored mode setting. Only the
// subscription's first YAML document is used (the log says when lines after
// it are dropped). Throws an Error (code 40), after logging it, when the
// subscription's top level cannot be read for certain or the result would not
// keep the local settings; both roads check their result the same way.
std::string normalizedConfigText(std::string_view text, bool tun, const std::optional<std::string>& modeOverride,
                                 const NormalizationSettings& settings, WebLog& log);

}  // namespace omra
