#pragma once
// One proxy setting of one network service, and a service's three settings
// captured before the program changed them; with the JSON of the snapshot
// file ".omra-system-proxy.json" (keys equal the field names, all required).
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace omra {

struct SystemProxyEndpoint {
  bool enabled = false;
  std::string server;  // as the system reports it; may be empty
  int port = 0;        // 0 when absent or unparsable
  bool authenticated = false;
  bool operator==(const SystemProxyEndpoint&) const = default;
};

struct NetworkServiceProxySnapshot {
  std::string service;  // the network service name as networksetup prints it
  SystemProxyEndpoint web;
  SystemProxyEndpoint secureWeb;
  SystemProxyEndpoint socks;
  bool operator==(const NetworkServiceProxySnapshot&) const = default;
};

Json systemProxySnapshotsToJson(const std::vector<NetworkServiceProxySnapshot>& snapshots);
// None when the value is not an array of complete snapshot objects.
std::optional<std::vector<NetworkServiceProxySnapshot>> systemProxySnapshotsFromJson(const Json& json);

}  // namespace omra
