#pragma once
// The program's whole interface to the system's proxy settings: finds the
// network services that matter, reads and writes one proxy kind of one
// service, captures the settings before the program changes them, keeps that
// capture in the snapshot file, restores it, and reads the proxy settings the
// system actually uses. Everything runs the system tools (networksetup, route,
// scutil) through the command runner and parses their text.
//
// Threads: every operation blocks the calling thread while the tools run and
// keeps no state; callers run them on the system-proxy apply queue so that two
// switching sequences never interleave. Nothing here throws.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sysproxy/proxy_tool_output.h"
#include "sysproxy/system_proxy_records.h"

namespace omra {

class WebLog;
struct PlatformProfile;

struct SystemProxyTools {
  std::filesystem::path networksetup;
  std::filesystem::path scutil;
  std::filesystem::path route;

  static SystemProxyTools fromProfile(const PlatformProfile& profile);
};

class NetworkServiceProxies {
 public:
  NetworkServiceProxies(SystemProxyTools tools, std::filesystem::path snapshotURL, WebLog& log);

  // The enabled network services.
  std::vector<std::string> allNetworkServices() const;
  // (service, device) pairs in service order.
  std::vector<NetworkServiceDevice> networkServiceDevices() const;
  // The device of the default route, or "".
  std::string defaultNetworkInterface() const;
  // The services to switch: those on the default route's device, else the
  // enabled ones that show an IP address. Possibly empty.
  std::vector<std::string> activeNetworkServices() const;

  // None for an unknown kind or a failed read.
  std::optional<SystemProxyEndpoint> readSystemProxyEndpoint(const std::string& service,
                                                             const std::string& kind) const;
  // True when the setting was applied and reads back as requested (the
  // server and port only when they were set; authentication is not compared).
  bool applySystemProxyEndpoint(const std::string& service, const std::string& kind,
                                const SystemProxyEndpoint& endpoint) const;
  // Switches one kind on or off, nothing more (the state verb).
  bool setSystemProxyState(const std::string& service, const std::string& kind, bool enabled) const;

  // None when any read fails or any kind needs credentials.
  std::optional<std::vector<NetworkServiceProxySnapshot>> captureSystemProxySnapshots(
      const std::vector<std::string>& services) const;
  bool saveSystemProxySnapshots(const std::vector<NetworkServiceProxySnapshot>& snapshots) const;
  // None when the file is missing, unreadable or not a complete snapshot list.
  std::optional<std::vector<NetworkServiceProxySnapshot>> loadSystemProxySnapshots() const;
  // True when every service that still exists was restored.
  bool restoreSystemProxySnapshots(const std::vector<NetworkServiceProxySnapshot>& snapshots) const;

  // The nine HTTP, HTTPS and SOCKS values of the system's current proxy
  // settings, or none when they cannot be read.
  std::optional<EffectiveProxyValues> effectiveSystemProxyValues() const;

  const std::filesystem::path& snapshotURL() const { return snapshotURL_; }

 private:
  SystemProxyTools tools_;
  std::filesystem::path snapshotURL_;
  WebLog& log_;
};

}  // namespace omra
