/*
 * Carries switch-on and switch-off requests for the system proxy through one serial apply queue.
 * requestSystemProxy stamps each request with a new revision in the shared flags and queues it;
 * runRequest drops a request that a newer one replaced, applies it, checks the revision again and
 * only then persists the setting and updates enabledByApp. Switching on captures the user's
 * settings into the snapshot file first, points every active service's three kinds at the loopback
 * listeners, and polls scutil until the system uses them. Switching off restores the snapshot or,
 * lacking one, turns off only the kinds pointing at the program's own ports.
 */
#include "sysproxy/system_proxy_requests.h"

#include <chrono>
#include <future>
#include <set>

#include "base/host_address.h"
#include "base/scheduler.h"
#include "base/text.h"
#include "logging/web_log.h"
#include "state/constants.h"
#include "state/file_guards.h"
#include "state/settings_store.h"
#include "state/system_proxy_flags.h"
#include "sysproxy/network_service_proxies.h"

namespace omra {

namespace {

using namespace std::chrono_literals;

constexpr const char* kOwnHost = "127.0.0.1";
// With 250 ms between checks, one wait makes up to 8 checks and 7 pauses, about 1.75 s plus the
// time the tool takes.
constexpr int kVerificationChecks = 8;
constexpr auto kVerificationPause = 250ms;
constexpr auto kVerificationRetryPause = 500ms;

const char* boolText(bool value) { return value ? "true" : "false"; }

std::vector<std::string> serviceNames(const std::vector<NetworkServiceProxySnapshot>& snapshots) {
  std::vector<std::string> names;
  for (const auto& snapshot : snapshots) names.push_back(snapshot.service);
  return names;
}

}  // namespace

SystemProxyRequests::SystemProxyRequests(Parts parts, std::filesystem::path disconnectedMarkerURL, Hooks hooks)
    : services_(parts.services),
      flags_(parts.flags),
      settings_(parts.settings),
      scheduler_(parts.scheduler),
      log_(parts.log),
      disconnectedMarkerURL_(std::move(disconnectedMarkerURL)),
      hooks_(std::move(hooks)) {}

SystemProxyRequests::~SystemProxyRequests() = default;

void SystemProxyRequests::requestSystemProxy(bool enabled, std::string reason, Completion<Result<bool>> completion) {
  // A switch-off is on record before anything else happens.
  if (!enabled) createSecureMarker(disconnectedMarkerURL_);
  // The revision rises in the same update that stores requestedEnabled: calls to switch on then
  // off give revisions n+1 and n+2, and the queued switch-on then sees n+2 and is skipped as
  // superseded.
  const int64_t revision = flags_.update([&](SystemProxyFlags::Value& value) {
    value.requestedEnabled = enabled;
    return ++value.revision;
  });
  // Queued tasks use this object, so it has to outlive every request still on the queue.
  applyQueue_.async(
      [this, enabled, revision, reason = std::move(reason), completion = std::move(completion)]() mutable {
        runRequest(enabled, reason, revision, std::move(completion));
      });
}

bool SystemProxyRequests::isSystemProxyRequestCurrent(bool enabled, int64_t revision) const {
  const auto value = flags_.get();
  // Both must match; a newer request for the same state still supersedes this one.
  return value.revision == revision && value.requestedEnabled == enabled;
}

bool SystemProxyRequests::isSystemProxyDesired() const { return flags_.enabledByApp(); }

int64_t SystemProxyRequests::systemProxyRevision() const { return flags_.get().revision; }

void SystemProxyRequests::runRequest(bool enabled, const std::string& reason, int64_t revision,
                                     Completion<Result<bool>> completion) {
  const std::string detail = reason + " enabled=" + boolText(enabled) + " revision=" + std::to_string(revision);
  if (!isSystemProxyRequestCurrent(enabled, revision)) {
    log_.log("native.systemProxy.skip: " + detail);
    std::move(completion)(bridgeError(kSystemProxySupersededCode, "system proxy request was superseded"));
    return;
  }

  // A failed switch-off falls back to turning off, on every enabled service, just the kinds that
  // point at the program's own ports.
  bool ok = enabled ? enableSystemProxy() : disableSystemProxy();
  if (!enabled && !ok) ok = safelyDisableOwnedProxy(services_.allNetworkServices());

  // Checked again because a newer request may have been queued while the tools ran.
  if (!isSystemProxyRequestCurrent(enabled, revision)) {
    // The newer request, queued behind this one, decides the final state.
    std::move(completion)(bridgeError(kSystemProxyChangedCode, "system proxy state changed while applying"));
    return;
  }
  if (!ok) {
    log_.log("native.systemProxy.error: " + detail);
    const char* description = enabled ? "SYSTEM_PROXY_NOT_EFFECTIVE" : "failed to restore system proxy settings";
    std::move(completion)(bridgeError(kSystemProxyNotEffectiveCode, description));
    return;
  }

  // enabledByApp changes only once the setting is persisted; switch-off then deletes the snapshot,
  // switch-on removes the disconnected marker.
  if (settings_.persistProxyEnabled(enabled)) {
    if (!enabled) deleteSnapshotFile();
    flags_.update([&](SystemProxyFlags::Value& value) { value.enabledByApp = enabled; });
    if (enabled) removeSecureMarkerIfOwned(disconnectedMarkerURL_);
    resetLiveStats(enabled);
    log_.log("native.systemProxy.applied: " + detail);
    std::move(completion)(true);
    return;
  }

  if (!enabled) {
    // Switched off; the marker made with the request records it.
    flags_.update([](SystemProxyFlags::Value& value) { value.enabledByApp = false; });
    resetLiveStats(false);
    deleteSnapshotFile();
    log_.log("native.systemProxy.disconnectedWithReadOnlySettings");
    std::move(completion)(true);
    return;
  }

  // Switched on but not recorded: undo, so that what the settings say stays true.
  if (disableSystemProxy()) {
    deleteSnapshotFile();
    // The user's settings are back: the program no longer owns the proxy, and
    // a later switch-on must capture them again instead of taking them for its own.
    const bool wasOwned = flags_.update([](SystemProxyFlags::Value& value) {
      const bool owned = value.enabledByApp;
      value.enabledByApp = false;
      return owned;
    });
    if (wasOwned) resetLiveStats(false);
  }
  // The marker is written whether or not the undo worked.
  createSecureMarker(disconnectedMarkerURL_);
  std::move(completion)(bridgeError(kSystemProxyStateNotSavedCode, "failed to save system proxy state"));
}

bool SystemProxyRequests::enableSystemProxy() {
  auto snapshots = services_.loadSystemProxySnapshots();
  std::vector<std::string> active = services_.activeNetworkServices();
  // With no active service found, the services named in the snapshot file are used instead.
  if (active.empty() && snapshots) active = serviceNames(*snapshots);
  if (active.empty()) {
    log_.log("native.networksetup.noActiveServices");
    return false;
  }

  // When no snapshot loads but enabledByApp is already set, nothing is captured, and the failure
  // paths below turn off own kinds instead of restoring.
  if (!snapshots && !isSystemProxyDesired()) {
    // First take-over: the user's settings are captured before anything changes.
    auto captured = services_.captureSystemProxySnapshots(active);
    // An empty capture also counts as failure, since there would be nothing to restore.
    if (!captured || captured->empty()) {
      log_.log("native.networksetup.snapshot.error");
      return false;
    }
    snapshots = std::move(captured);
    if (!services_.saveSystemProxySnapshots(*snapshots)) return false;
  } else if (snapshots) {
    // Services that appeared since the take-over are captured too.
    const std::vector<std::string> names = serviceNames(*snapshots);
    // A snapshot for "Wi-Fi" with active {"Wi-Fi", "Ethernet"} gives added {"Ethernet"}.
    const std::set<std::string> known(names.begin(), names.end());
    std::vector<std::string> added;
    for (const auto& service : active) {
      if (!known.count(service)) added.push_back(service);
    }
    if (!added.empty()) {
      // A service whose settings are on disk nowhere is left alone: switched,
      // a crash would lose what the user had there.
      auto extended = *snapshots;
      auto more = services_.captureSystemProxySnapshots(added);
      if (more) extended.insert(extended.end(), more->begin(), more->end());
      // captureSystemProxySnapshots returns all services or none, so the size matches whenever the
      // capture succeeded.
      if (more && more->size() == added.size() && services_.saveSystemProxySnapshots(extended)) {
        snapshots = std::move(extended);
      } else {
        log_.log("native.networksetup.snapshot.error");
        // The new services drop out of active, so only services with captured settings are
        // switched.
        std::erase_if(active, [&](const std::string& service) { return !known.count(service); });
      }
    }
  }

  if (!applyOwnedProxyEndpoints(active)) {
    // With a snapshot, it is restored, and the file is deleted only when the restore worked and
    // the program does not already own the proxy; otherwise it stays for a later restore.
    if (!snapshots) {
      safelyDisableOwnedProxy(active);
    } else if (services_.restoreSystemProxySnapshots(*snapshots) && !isSystemProxyDesired()) {
      deleteSnapshotFile();
    }
    return false;
  }

  // If the system does not use the settings yet, they are written again after a 500 ms pause and
  // the wait is repeated once.
  bool effective = waitForEffectiveSystemProxy();
  if (!effective) {
    log_.log("native.systemProxy.effective.retry");
    scheduler_.sleepFor(kVerificationRetryPause);
    effective = applyOwnedProxyEndpoints(active) && waitForEffectiveSystemProxy();
  }
  if (!effective) {
    log_.log("native.systemProxy.effective: false");
    // Leave the services as they were; the snapshot file is kept.
    if (snapshots) {
      services_.restoreSystemProxySnapshots(*snapshots);
    } else {
      safelyDisableOwnedProxy(active);
    }
    return false;
  }
  log_.log("native.systemProxy.effective: true");
  return true;
}

bool SystemProxyRequests::applyOwnedProxyEndpoints(const std::vector<std::string>& services) {
  bool all = true;
  for (const auto& service : services) {
    const bool web = services_.applySystemProxyEndpoint(service, kProxyKindWeb, {true, kOwnHost, httpProxyPort, false});
    const bool secureWeb =
        services_.applySystemProxyEndpoint(service, kProxyKindSecureWeb, {true, kOwnHost, httpProxyPort, false});
    const bool socks =
        services_.applySystemProxyEndpoint(service, kProxyKindSocks, {true, kOwnHost, socksProxyPort, false});
    const bool ok = web && secureWeb && socks;
    log_.log("native.networksetup.enable: " + service + "=" + boolText(ok));
    if (!ok) all = false;
  }
  return all;
}

bool SystemProxyRequests::disableSystemProxy() {
  const auto snapshots = services_.loadSystemProxySnapshots();
  // An empty snapshot list is treated like a missing file.
  if (snapshots && !snapshots->empty()) return services_.restoreSystemProxySnapshots(*snapshots);
  return safelyDisableOwnedProxy(services_.allNetworkServices());
}

namespace {

struct OwnKind {
  const char* kind;
  int port;
};
constexpr OwnKind kOwnKinds[] = {
    {kProxyKindWeb, httpProxyPort}, {kProxyKindSecureWeb, httpProxyPort}, {kProxyKindSocks, socksProxyPort}};

bool pointsAtOwnListener(const std::optional<SystemProxyEndpoint>& endpoint, const OwnKind& own) {
  // Only an enabled kind on the program's own port with a loopback host counts; a kind pointing
  // elsewhere is left as it is.
  if (!endpoint || !endpoint->enabled || endpoint->port != own.port) return false;
  return isLoopbackHost(endpoint->server);
}

}  // namespace

bool SystemProxyRequests::safelyDisableOwnedProxy(const std::vector<std::string>& services) {
  bool result = true;
  for (const auto& service : services) {
    for (const auto& own : kOwnKinds) {
      if (!pointsAtOwnListener(services_.readSystemProxyEndpoint(service, own.kind), own)) continue;
      // Only the state verb is sent, so server and port stay as they were.
      if (!services_.setSystemProxyState(service, own.kind, false)) result = false;
    }
  }
  return result;
}

bool SystemProxyRequests::anyKindPointsAtOwnListeners(const std::vector<std::string>& services) {
  for (const auto& service : services) {
    for (const auto& own : kOwnKinds) {
      // Returns at the first match, without reading the remaining kinds.
      if (pointsAtOwnListener(services_.readSystemProxyEndpoint(service, own.kind), own)) return true;
    }
  }
  return false;
}

bool SystemProxyRequests::restoreAfterInterruptedSwitch() {
  // Runs only while the program does not count itself as owner of the proxy.
  if (isSystemProxyDesired()) return false;
  const auto snapshots = services_.loadSystemProxySnapshots();
  if (!snapshots || snapshots->empty()) return false;
  // A snapshot kept after a failed switch-on, with the user's settings back in
  // place, must not overwrite what the user has set since.
  if (!anyKindPointsAtOwnListeners(serviceNames(*snapshots))) return false;
  const bool restored = services_.restoreSystemProxySnapshots(*snapshots);
  // The file is kept when the restore fails, so the restore can be tried again later.
  if (restored) deleteSnapshotFile();
  log_.log(std::string("native.systemProxy.interruptedSwitch.restore: ") + boolText(restored));
  return restored;
}

bool SystemProxyRequests::effectiveSystemProxyMatchesExpected() {
  const auto values = services_.effectiveSystemProxyValues();
  if (!values) return false;
  // A missing key reads as "", which fails every comparison below.
  auto value = [&](const char* key) {
    auto it = values->find(key);
    return it == values->end() ? std::string() : it->second;
  };
  const std::string httpPort = std::to_string(httpProxyPort);
  const std::string socksPort = std::to_string(socksProxyPort);
  // All nine must match: each kind enabled as "1", on the expected port and pointing at a loopback
  // host.
  return value("HTTPEnable") == "1" && value("HTTPPort") == httpPort && isLoopbackHost(value("HTTPProxy")) &&
         value("HTTPSEnable") == "1" && value("HTTPSPort") == httpPort && isLoopbackHost(value("HTTPSProxy")) &&
         value("SOCKSEnable") == "1" && value("SOCKSPort") == socksPort && isLoopbackHost(value("SOCKSProxy"));
}

bool SystemProxyRequests::waitForEffectiveSystemProxy() {
  for (int check = 1; check <= kVerificationChecks; ++check) {
    if (effectiveSystemProxyMatchesExpected()) return true;
    // No pause after the last check.
    if (check < kVerificationChecks) scheduler_.sleepFor(kVerificationPause);
  }
  return false;
}

void SystemProxyRequests::deleteSnapshotFile() {
  std::error_code ignored;
  // Errors are ignored, so a missing file is no failure.
  std::filesystem::remove(services_.snapshotURL(), ignored);
}

void SystemProxyRequests::runOnApplyQueue(Task task) { applyQueue_.async(std::move(task)); }

void SystemProxyRequests::runOnApplyQueueAndWait(Task task) {
  // A task already running on the queue runs inline, because waiting for a task queued behind the
  // current one would never end.
  if (applyQueue_.isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // The captured references stay valid because this call waits until the task has finished.
  applyQueue_.async([&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}

void SystemProxyRequests::resetLiveStats(bool enabled) {
  // The hook is optional; without it nothing happens.
  if (hooks_.resetLiveStatsSession) hooks_.resetLiveStatsSession(enabled);
}

}  // namespace omra
