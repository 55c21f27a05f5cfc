/*
 * Wraps the networksetup, route and scutil tools: each method runs one or more commands through
 * runProcessOutput or runProcess and hands the text to the parsers of proxy_tool_output, so failed
 * runs come back as empty results, none or false. Active services are taken from the default
 * route's device, with per-service address checks as fallback. Snapshots travel between the tools
 * and the snapshot file as JSON through system_proxy_records. Restoring writes each captured kind
 * back through applySystemProxyEndpoint, so restores get the same read-back check as any other
 * write.
 */
#include "sysproxy/network_service_proxies.h"

#include <set>

#include "base/files.h"
#include "base/text.h"
#include "core/command_runner.h"
#include "logging/web_log.h"
#include "state/file_guards.h"
#include "state/platform_profile.h"

namespace omra {

SystemProxyTools SystemProxyTools::fromProfile(const PlatformProfile& profile) {
  // Copies the three tool paths out of the profile; no reference to the profile is kept.
  return {profile.networksetupTool, profile.scutilTool, profile.routeTool};
}

NetworkServiceProxies::NetworkServiceProxies(SystemProxyTools tools, std::filesystem::path snapshotURL, WebLog& log)
    : tools_(std::move(tools)), snapshotURL_(std::move(snapshotURL)), log_(log) {}

std::vector<std::string> NetworkServiceProxies::allNetworkServices() const {
  const ProcessOutput result = runProcessOutput(tools_.networksetup, {"-listallnetworkservices"});
  if (!result.ok) {
    // Logs at most 180 graphemes of the tool's text and answers with no services.
    log_.log("native.networksetup.services.error: " + graphemePrefix(result.output, 180));
    return {};
  }
  return parseNetworkServiceList(result.output);
}

std::vector<NetworkServiceDevice> NetworkServiceProxies::networkServiceDevices() const {
  const ProcessOutput result = runProcessOutput(tools_.networksetup, {"-listnetworkserviceorder"});
  // A failure here is not logged; the caller then finds no pair on the default route and falls
  // back to address checks.
  if (!result.ok) return {};
  return parseNetworkServiceOrder(result.output);
}

std::string NetworkServiceProxies::defaultNetworkInterface() const {
  const ProcessOutput result = runProcessOutput(tools_.route, {"-n", "get", "default"});
  if (!result.ok) return "";
  return parseDefaultRouteInterface(result.output);
}

std::vector<std::string> NetworkServiceProxies::activeNetworkServices() const {
  // With no default route the device is "", which never matches, because parseNetworkServiceOrder
  // keeps only pairs with a non-empty device.
  const std::string device = defaultNetworkInterface();
  std::vector<std::string> onDefaultRoute;
  for (const auto& pair : networkServiceDevices()) {
    // Names that begin with '*' are passed over, as the service list parser also drops lines
    // starting with '*'.
    if (pair.device == device && pair.service.rfind('*', 0) != 0) onDefaultRoute.push_back(pair.service);
  }
  if (!onDefaultRoute.empty()) return onDefaultRoute;

  std::vector<std::string> withAddress;
  // The fallback costs one -getinfo run per enabled service; a failed run counts as no address.
  for (const auto& service : allNetworkServices()) {
    const ProcessOutput info = runProcessOutput(tools_.networksetup, {"-getinfo", service});
    if (info.ok && serviceInfoShowsIPAddress(info.output)) withAddress.push_back(service);
  }
  if (withAddress.empty()) log_.log("native.networksetup.activeService.notFound");
  return withAddress;
}

std::optional<SystemProxyEndpoint> NetworkServiceProxies::readSystemProxyEndpoint(const std::string& service,
                                                                                  const std::string& kind) const {
  const auto verbs = proxyCommandNames(kind);
  // An unknown kind returns none without running the tool.
  if (!verbs) return std::nullopt;
  const ProcessOutput result = runProcessOutput(tools_.networksetup, {verbs->get, service});
  if (!result.ok) {
    log_.log("native.networksetup.read.error: " + service + " " + kind);
    return std::nullopt;
  }
  return parseProxyEndpoint(result.output);
}

bool NetworkServiceProxies::applySystemProxyEndpoint(const std::string& service, const std::string& kind,
                                                     const SystemProxyEndpoint& endpoint) const {
  const auto verbs = proxyCommandNames(kind);
  if (!verbs) return false;
  // Server and port are written only when both are usable: an endpoint {false, "", 0} sends just
  // the state verb with "off".
  const bool setsServer = !endpoint.server.empty() && endpoint.port > 0;
  bool ok = true;
  if (setsServer) {
    ok = runProcess(tools_.networksetup, {verbs->set, service, endpoint.server, std::to_string(endpoint.port)});
  }
  // The state is set even when the server could not be.
  ok = runProcess(tools_.networksetup, {verbs->state, service, endpoint.enabled ? "on" : "off"}) && ok;
  if (!ok) return false;
  const auto readBack = readSystemProxyEndpoint(service, kind);
  // The kind is read back; enabled must match, and server and port are compared only when they
  // were written.
  if (!readBack || readBack->enabled != endpoint.enabled) return false;
  return !setsServer || (readBack->server == endpoint.server && readBack->port == endpoint.port);
}

bool NetworkServiceProxies::setSystemProxyState(const std::string& service, const std::string& kind,
                                                bool enabled) const {
  const auto verbs = proxyCommandNames(kind);
  // No read-back here, unlike applySystemProxyEndpoint.
  return verbs && runProcess(tools_.networksetup, {verbs->state, service, enabled ? "on" : "off"});
}

std::optional<std::vector<NetworkServiceProxySnapshot>> NetworkServiceProxies::captureSystemProxySnapshots(
    const std::vector<std::string>& services) const {
  std::vector<NetworkServiceProxySnapshot> snapshots;
  // All or none: one failed read or one authenticated kind in any service discards the whole
  // capture. An empty services list gives an empty vector, not none.
  for (const auto& service : services) {
    auto web = readSystemProxyEndpoint(service, kProxyKindWeb);
    if (!web) return std::nullopt;
    auto secureWeb = readSystemProxyEndpoint(service, kProxyKindSecureWeb);
    if (!secureWeb) return std::nullopt;
    auto socks = readSystemProxyEndpoint(service, kProxyKindSocks);
    if (!socks) return std::nullopt;
    // Proxies that need credentials are never taken over.
    if (web->authenticated || secureWeb->authenticated || socks->authenticated) {
      log_.log("native.networksetup.snapshot.authenticatedProxy: " + service);
      return std::nullopt;
    }
    snapshots.push_back({service, *web, *secureWeb, *socks});
  }
  return snapshots;
}

bool NetworkServiceProxies::saveSystemProxySnapshots(const std::vector<NetworkServiceProxySnapshot>& snapshots) const {
  try {
    // The file is written with mode 0600 and then passed to protectFile; an exception from either
    // is logged and becomes false, even when the write itself already happened.
    writeFileAtomically(snapshotURL_, systemProxySnapshotsToJson(snapshots).dump(), 0600);
    protectFile(snapshotURL_);
    return true;
  } catch (const std::exception& e) {
    log_.log(std::string("native.networksetup.snapshot.save.error: ") + e.what());
    return false;
  }
}

std::optional<std::vector<NetworkServiceProxySnapshot>> NetworkServiceProxies::loadSystemProxySnapshots() const {
  const auto bytes = readFileBytes(snapshotURL_);
  if (!bytes) return std::nullopt;
  // The non-throwing parse marks malformed text as discarded instead of raising.
  const Json json = Json::parse(*bytes, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return systemProxySnapshotsFromJson(json);
}

bool NetworkServiceProxies::restoreSystemProxySnapshots(
    const std::vector<NetworkServiceProxySnapshot>& snapshots) const {
  const auto current = allNetworkServices();
  const std::set<std::string> present(current.begin(), current.end());
  bool result = true;
  for (const auto& snapshot : snapshots) {
    // Skipped services do not count against the result.
    if (!present.count(snapshot.service)) continue;  // removed or disabled since
    // The three kinds are separate statements, so a failed web restore still lets secureWeb and
    // socks be tried.
    const bool web = applySystemProxyEndpoint(snapshot.service, kProxyKindWeb, snapshot.web);
    const bool secureWeb = applySystemProxyEndpoint(snapshot.service, kProxyKindSecureWeb, snapshot.secureWeb);
    const bool socks = applySystemProxyEndpoint(snapshot.service, kProxyKindSocks, snapshot.socks);
    const bool restored = web && secureWeb && socks;
    log_.log("native.networksetup.restore: " + snapshot.service + "=" + (restored ? "true" : "false"));
    if (!restored) result = false;
  }
  // An empty snapshot list restores nothing and returns true.
  return result;
}

std::optional<EffectiveProxyValues> NetworkServiceProxies::effectiveSystemProxyValues() const {
  const ProcessOutput result = runProcessOutput(tools_.scutil, {"--proxy"});
  if (!result.ok) {
    log_.log("native.systemProxy.effective.read.error");
    return std::nullopt;
  }
  // The map holds only the nine keys parseEffectiveProxyValues keeps; a key the tool did not print
  // is simply absent.
  return parseEffectiveProxyValues(result.output);
}

}  // namespace omra
