#pragma once
// Lists of domains and of addresses as the core reads them where a setting
// names what to match (nameserver-policy keys, fake-ip-filter, the sniffer's
// force-domain, skip-domain, skip-src-address, skip-dst-address): an entry
// is `geosite:CODES` / `geoip:CODES` (codes joined by commas, each loaded
// from the geodata), `rule-set:NAMES` (each a rule provider of a fitting
// behavior), or a domain pattern / address prefix. Problems are worded as
// the core words them.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "geodata_check.h"

namespace standin {

using RuleProviderMap = std::map<std::string, RuleProviderInfo>;

// A domain pattern the core's domain trie takes ("a.example", "*.a",
// "+.a", ".a"): not empty, no trailing dot, no blank at either end, no empty
// label after the first.
bool isValidDomainPattern(const std::string& domain);

// The rule set a domain matcher names: it must exist and not be `ipcidr`.
std::optional<std::string> domainRuleSetProblem(const std::string& name, const RuleProviderMap& providers);

std::optional<std::string> domainListProblem(const std::vector<std::string>& domains,
                                             const RuleProviderMap& providers, GeodataCheck& geodata);
std::optional<std::string> addressListProblem(const std::vector<std::string>& addresses,
                                              const RuleProviderMap& providers, GeodataCheck& geodata);

// The codes or names after the `geosite:` / `rule-set:` of an entry.
std::vector<std::string> entryNames(const std::string& entry);

}  // namespace standin
