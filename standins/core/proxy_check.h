#pragma once
// One `proxies` entry read the way the core's proxy parser reads it: the type
// (case as written) picks the option set, every option without a default must
// be present and not null, options are decoded weakly typed (a number for a
// string, a quoted number for an integer), and the checks the core's
// constructors make before any connection (ports of Hysteria2 and Mieru,
// Snell versions, VLESS flows, WireGuard addresses and keys) refuse the rest.
#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

#include "config.h"

namespace standin {

struct ProxyCheck {
  std::optional<ProxyNode> node;  // present exactly when accepted
  std::string problem;            // the core's reason otherwise
};

ProxyCheck checkProxy(const YAML::Node& item);

}  // namespace standin
