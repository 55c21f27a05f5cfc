#pragma once
// Switching the system proxy on and off as numbered requests: every wish gets
// the next revision, the work runs one request at a time on the serial apply
// queue "om.native.systemProxy.apply", a request that a newer one has
// superseded is dropped, switching on is verified against the settings the
// system really uses (one retry after 0.5 s) and rolled back when it fails,
// and the outcome is recorded in the settings ("proxyEnabled"), the snapshot
// file and the disconnected marker.
//
// Threads: requestSystemProxy may be called from any thread and returns at
// once; the work and every completion run on the apply queue. The switching
// operations (enable/disable/safelyDisable/verify) block the calling thread
// while the tools run and must only be called on the apply queue (submit them
// with runOnApplyQueue). The state fields live in SystemProxyFlags, entered
// only briefly and never while tools run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/completion.h"
#include "base/result.h"
#include "base/serial_queue.h"

namespace omra {

class NetworkServiceProxies;
class Scheduler;
class SettingsStore;
class SystemProxyFlags;
class WebLog;

// Completion errors (domain "NativeBridge").
inline constexpr int kSystemProxySupersededCode = 50;       // "system proxy request was superseded"
inline constexpr int kSystemProxyChangedCode = 51;          // "system proxy state changed while applying"
inline constexpr int kSystemProxyNotEffectiveCode = 52;     // switching on or off failed
inline constexpr int kSystemProxyStateNotSavedCode = 53;    // "failed to save system proxy state"

class SystemProxyRequests {
 public:
  struct Parts {
    NetworkServiceProxies& services;
    SystemProxyFlags& flags;  // enabledByApp, requestedEnabled, revision
    SettingsStore& settings;  // "proxyEnabled"
    Scheduler& scheduler;     // the pauses of the verification
    WebLog& log;
  };
  struct Hooks {
    // Starts (true) or ends (false) the live-statistics session when a
    // request has switched the proxy. Runs on the apply queue; may be empty.
    std::function<void(bool enabled)> resetLiveStatsSession;
  };

  SystemProxyRequests(Parts parts, std::filesystem::path disconnectedMarkerURL, Hooks hooks = {});
  // Runs what is queued, then stops the apply queue.
  ~SystemProxyRequests();
  SystemProxyRequests(const SystemProxyRequests&) = delete;
  SystemProxyRequests& operator=(const SystemProxyRequests&) = delete;

  // Asks for the system proxy on or off. `reason` appears in the log lines
  // only. The completion gets true or one of the errors 50-53, once, on the
  // apply queue.
  void requestSystemProxy(bool enabled, std::string reason, Completion<Result<bool>> completion);
  // The request (enabled, revision) is still the newest one.
  bool isSystemProxyRequestCurrent(bool enabled, int64_t revision) const;
  // The program believes it has switched the system proxy on.
  bool isSystemProxyDesired() const;
  // The number of the newest request.
  int64_t systemProxyRevision() const;

  // The switching work. Apply queue only.
  bool enableSystemProxy();
  bool disableSystemProxy();
  // Switches off, on the given services, each kind that points at the
  // program's own listeners; other settings are never touched.
  bool safelyDisableOwnedProxy(const std::vector<std::string>& services);
  // The system now uses 127.0.0.1 with the program's ports for all three kinds.
  bool effectiveSystemProxyMatchesExpected();
  // Up to 8 checks, 0.25 s apart.
  bool waitForEffectiveSystemProxy();
  // Deletes the snapshot file; a failure is ignored.
  void deleteSnapshotFile();
  // For start-up when the program does not want the proxy: a switch that was
  // cut short (the process killed after the capture but before a switch-on was
  // recorded, or during a switch-off) can leave services pointing at the
  // program's listeners, with the user's settings only in the snapshot file.
  // When the program does not own the proxy, a snapshot exists and some
  // captured service still points at its listeners, the snapshot is restored
  // and deleted. Apply queue only. True when it restored something.
  bool restoreAfterInterruptedSwitch();

  // The apply queue, for work that must not interleave with a request (the
  // start-up suspend step, the shutdown restore).
  void runOnApplyQueue(Task task);
  // Runs `task` on the apply queue and waits for it (runs it at once when
  // called on the apply queue).
  void runOnApplyQueueAndWait(Task task);

  NetworkServiceProxies& services() { return services_; }

 private:
  void runRequest(bool enabled, const std::string& reason, int64_t revision, Completion<Result<bool>> completion);
  bool applyOwnedProxyEndpoints(const std::vector<std::string>& services);
  bool anyKindPointsAtOwnListeners(const std::vector<std::string>& services);
  void resetLiveStats(bool enabled);

  NetworkServiceProxies& services_;
  SystemProxyFlags& flags_;
  SettingsStore& settings_;
  Scheduler& scheduler_;
  WebLog& log_;
  std::filesystem::path disconnectedMarkerURL_;
  Hooks hooks_;
  SerialQueue applyQueue_{"om.native.systemProxy.apply"};  // last: stopped first
};

}  // namespace omra
