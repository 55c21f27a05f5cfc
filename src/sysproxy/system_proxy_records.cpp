/*
 * Converts snapshot lists to and from the JSON of the snapshot file. Writing emits every field of
 * every endpoint. Reading accepts a list only when each element has a string service and three
 * endpoint objects whose four members all have the exact JSON types, so one damaged element makes
 * the whole file unusable instead of partly restored.
 */
#include "sysproxy/system_proxy_records.h"

namespace omra {

namespace {

Json endpointToJson(const SystemProxyEndpoint& endpoint) {
  return Json{{"enabled", endpoint.enabled},
              {"server", endpoint.server},
              {"port", endpoint.port},
              {"authenticated", endpoint.authenticated}};
}

// Looks up a required member of the expected type.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  // Only finds the member; type checks are left to the callers, and both callers confirm an object
  // before calling.
  return it == object.end() ? nullptr : &*it;
}

std::optional<SystemProxyEndpoint> endpointFromJson(const Json* json) {
  if (!json || !json->is_object()) return std::nullopt;
  const Json* enabled = member(*json, "enabled");
  const Json* server = member(*json, "server");
  const Json* port = member(*json, "port");
  const Json* authenticated = member(*json, "authenticated");
  if (!enabled || !enabled->is_boolean() || !server || !server->is_string() || !port ||
      !port->is_number_integer() || !authenticated || !authenticated->is_boolean()) {
    return std::nullopt;
  }
  // The port must be a JSON integer within int range: 8080 passes, 1.5 fails is_number_integer,
  // and 4294967296 fails the range check.
  const int64_t portValue = port->get<int64_t>();
  if (portValue < INT32_MIN || portValue > INT32_MAX) return std::nullopt;
  return SystemProxyEndpoint{enabled->get<bool>(), server->get<std::string>(), static_cast<int>(portValue),
                             authenticated->get<bool>()};
}

}  // namespace

Json systemProxySnapshotsToJson(const std::vector<NetworkServiceProxySnapshot>& snapshots) {
  Json array = Json::array();
  for (const auto& snapshot : snapshots) {
    array.push_back(Json{{"service", snapshot.service},
                         {"web", endpointToJson(snapshot.web)},
                         {"secureWeb", endpointToJson(snapshot.secureWeb)},
                         {"socks", endpointToJson(snapshot.socks)}});
  }
  return array;
}

std::optional<std::vector<NetworkServiceProxySnapshot>> systemProxySnapshotsFromJson(const Json& json) {
  // An empty array gives an empty list, not none; extra members in the objects are ignored.
  if (!json.is_array()) return std::nullopt;
  std::vector<NetworkServiceProxySnapshot> snapshots;
  for (const Json& element : json) {
    if (!element.is_object()) return std::nullopt;
    const Json* service = member(element, "service");
    if (!service || !service->is_string()) return std::nullopt;
    auto web = endpointFromJson(member(element, "web"));
    auto secureWeb = endpointFromJson(member(element, "secureWeb"));
    auto socks = endpointFromJson(member(element, "socks"));
    if (!web || !secureWeb || !socks) return std::nullopt;
    snapshots.push_back({service->get<std::string>(), *web, *secureWeb, *socks});
  }
  return snapshots;
}

}  // namespace omra
