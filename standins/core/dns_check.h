#pragma once
// The core's reading of the `dns` section: the checks it makes on the keys
// a configuration of this system writes or keeps.
#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

#include "domain_lists.h"

namespace standin {

// The first problem the core finds in `dns`, or none. `ipv6` is the
// top-level switch (the core's default is on): with it off the core drops
// fake-ip-range6 unread. The rule sets and geosite codes the policies and
// the fake-ip filter name must load.
std::optional<std::string> dnsProblem(const YAML::Node& dns, bool ipv6, const RuleProviderMap& providers,
                                      GeodataCheck& geodata);

}  // namespace standin
