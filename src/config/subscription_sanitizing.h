#pragma once
// Makes a subscription's proxies and group lists consistent: informational
// pseudo-nodes dropped, group lists naming only declared proxies and groups,
// and the client fingerprint added where the core needs one.
#include <string>
#include <string_view>
#include <unordered_set>

#include "config/yaml_lines.h"

namespace omra {

using ProxyNameSet = std::unordered_set<std::string>;

// The built-in targets and the name of every entry of the proxies and
// proxy-groups sections (a flow entry's `name`, a block entry's own `name`
// key).
ProxyNameSet declaredProxyAndGroupNames(std::string_view text);

// The line with the items of its "proxies: [...]" list (the line's own key,
// or a key of the flow map the line holds) reduced to those in validChoices,
// each written double-quoted; other lines unchanged.
std::string filterFlowProxyList(std::string_view line, const ProxyNameSet& validChoices);

// A flow VLESS proxy with TLS and REALITY options, or a flow AnyTLS proxy,
// without a client fingerprint gains "client-fingerprint: chrome".
std::string normalizeFlowProxyLine(std::string_view line);

// normalizeFlowProxyLine applied to every flow entry of the proxies section.
std::string normalizeSubscriptionProxyCompatibility(std::string_view text);

// Drops informational proxies (flow and block entries), normalizes the other
// flow proxies, and filters every group list (flow and block) to the names
// that remain valid. A group the filtering leaves without members gets
// "DIRECT" as its one member, unless it also draws members from proxy
// providers or every proxy (`use`, `include-all`).
std::string sanitizeSubscriptionYaml(std::string_view text);

// normalizeSubscriptionProxyCompatibility(sanitizeSubscriptionYaml(text)),
// in one pass over the lines.
std::string sanitizeSubscriptionYamlWithProxyCompatibility(std::string_view text);

// What sanitizedSubscriptionYaml does besides sanitizeSubscriptionYaml.
struct SanitizingOptions {
  bool proxyCompatibility = false;  // as sanitizeSubscriptionYamlWithProxyCompatibility
  // Top-level sections left out, as removeTopLevelYamlBlocks drops them,
  // before the names are read.
  const YamlKeySet* removedSections = nullptr;
  size_t spare = 0;  // bytes of room the result keeps for later additions
};
// The sanitizing and the removal in one pass over the lines, written into
// one buffer. For a text without a CR LF pair it equals the sanitizing of
// removeTopLevelYamlBlocks(text, *removedSections).
std::string sanitizedSubscriptionYaml(std::string_view text, const SanitizingOptions& options);

}  // namespace omra
