#pragma once
// Makes a subscription's proxies and group lists consistent: informational
// pseudo-nodes dropped, group lists naming only declared proxies and groups,
// and the client fingerprint added where the core needs one.
#include <string>
#include <string_view>
#include <unordered_set>

namespace omra {

using ProxyNameSet = std::unordered_set<std::string>;

// The built-in targets and every proxy and group name declared in the
// proxies and proxy-groups sections (flow entries and "- name:" lines).
ProxyNameSet declaredProxyAndGroupNames(std::string_view text);

// The line with the items of its "proxies: [...]" list reduced to those in
// validChoices, each written double-quoted; other lines unchanged.
std::string filterFlowProxyList(std::string_view line, const ProxyNameSet& validChoices);

// A flow VLESS proxy with TLS and REALITY options, or a flow AnyTLS proxy,
// without a client fingerprint gains "client-fingerprint: chrome".
std::string normalizeFlowProxyLine(std::string_view line);

// normalizeFlowProxyLine applied to every flow entry of the proxies section.
std::string normalizeSubscriptionProxyCompatibility(std::string_view text);

// Drops informational flow proxies, normalizes the other flow proxies, and
// filters every group list (flow and block) to the names that remain valid.
std::string sanitizeSubscriptionYaml(std::string_view text);

}  // namespace omra
