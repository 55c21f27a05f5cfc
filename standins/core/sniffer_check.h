#pragma once
// The core's reading of the `sniffer` section (read whether or not it is
// enabled): the protocols to sniff (TLS, HTTP, QUIC in any case) with their
// port lists, or the older `sniffing` list with the shared `ports`; then
// force-domain, skip-src-address, skip-dst-address and skip-domain.
#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

#include "domain_lists.h"

namespace standin {

std::optional<std::string> snifferProblem(const YAML::Node& sniffer, const RuleProviderMap& providers,
                                          GeodataCheck& geodata);

}  // namespace standin
