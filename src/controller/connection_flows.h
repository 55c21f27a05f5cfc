#pragma once
// Connecting, disconnecting, the start-up restore of the last connection and
// the termination sequence. The system proxy is never pointed at the core
// before the chosen node and the local proxy have both carried traffic, and a
// failed connect leaves the core stopped (a configuration failure aside).
//
// The flows reach the other components through `Steps`, wired by NativeBridge.
// Threads: commands may be started on any thread; completions run on whatever
// thread the last step completed on (controller callbacks, the system-proxy
// queue, the global queue). Blocking steps (stopping the core) run on the
// global queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/completion.h"
#include "base/json.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "base/scheduler.h"
#include "logging/web_log.h"

namespace omra {

inline constexpr int kNodeUnavailableCode = 8;
inline constexpr int kProxyChainUnavailableCode = 9;
inline constexpr int kShuttingDownCode = 80;
inline constexpr const char* kShuttingDown = "the program is shutting down";

class ConnectionFlows {
 public:
  struct Steps {
    // Writes the page's configuration and reloads or restarts the core.
    std::function<void(const Json& args, Completion<Result<Json>>)> putConfig;
    std::function<void(Completion<bool>)> ensureMihomoRunning;
    // Blocks until the core is stopped.
    std::function<void(const std::string& reason)> stopMihomoRuntime;
    std::function<void(Completion<>)> reapplyLastSelectedProxyIfNeeded;
    std::function<void(Completion<>)> closeConnections;
    std::function<void(Completion<bool>)> checkSelectedProxyConnectivity;
    std::function<void(Completion<bool>)> checkLocalProxyConnectivity;
    // The last selected node's name, for the log.
    std::function<std::string()> lastSelectedProxyName;
    // The system proxy: whether it is wanted, switching requests, the
    // request counter, and the two synchronous restores.
    std::function<bool()> isSystemProxyDesired;
    std::function<void(bool enabled, const std::string& reason, Completion<Result<bool>>)> requestSystemProxy;
    std::function<bool(bool enabled, int64_t revision)> isSystemProxyRequestCurrent;
    std::function<int64_t()> systemProxyRevision;
    // On the system-proxy queue: disable the program's own setting when the
    // desktop points at it; gives {owned, ok}. Then `then` on that queue.
    std::function<void(Completion<bool, bool>)> suspendOwnedSystemProxy;
    // Synchronous restore at termination; true when the user's settings are back.
    std::function<bool()> restoreSystemProxyAtShutdown;
    std::function<void()> resetLiveStatsSessionDisabled;
    // Marker, scratch files and other last steps of termination.
    std::function<void()> createDisconnectedMarker;
    std::function<void()> removeRuntimeScratchConfig;
  };

  ConnectionFlows(Steps steps, Scheduler& scheduler, MainThread& mainThread, WebLog& log);

  // "startProxy": resolves true when connected; rejects with the failing step's error.
  void startProxy(const Json& args, Completion<Result<Json>> done);
  // "stopProxy" and "closeProxy": resolve true; reject only when the system
  // proxy could not be restored (the core then keeps running). A connect
  // still running ends disconnected, rejected with code 50.
  void stopProxy(Completion<Result<Json>> done);
  // At start-up, when the user was connected: suspend the program's proxy
  // setting, then walk the connect road again without the page.
  void restoreProxyIfNeeded();
  // Termination; synchronous. Flows still running afterwards end at their
  // next step without switching anything (a connect answers kShuttingDown).
  void shutdown();
  bool shuttingDown() const { return shuttingDown_.load(); }

 private:
  // The connect road, walked by the user's connect and by the start-up
  // restore alike: core ready, last node selected, the node and then the
  // local proxy checked, and only then the system proxy switched on. What
  // differs between the two walks is given here.
  struct Road {
    // Makes the configuration ready and the core run; answers false when it
    // could not (the hook has reported why) and the walk ends.
    std::function<void(Completion<bool>)> prepare;
    bool closeConnections = false;
    // True when a shutdown or a later request overtook the walk; the hook has
    // then ended it. Asked before every step.
    std::function<bool()> overtaken;
    std::function<void(const char* stage)> stage;
    std::function<void()> nodeUnavailable;
    std::function<void()> chainUnavailable;
    const char* switchReason = "";
    std::function<void(Result<bool> applied)> switched;
  };
  void walk(std::shared_ptr<const Road> road);
  std::shared_ptr<const Road> connectRoad(const Json& args, Completion<Result<Json>> done);
  std::shared_ptr<const Road> restoreRoad(int64_t revision);
  void checkNodeThenSwitch(std::shared_ptr<const Road> road);

  bool restoreStillCurrent(int64_t revision);
  void stopCoreThen(std::string reason, Completion<> then);
  bool connectSuperseded(uint64_t generation) const;
  void abandonConnect(bool systemProxyRequested, Completion<Result<Json>> done);

  // A connect that continues past shutdown ends here with an error.
  bool endedByShutdown(Completion<Result<Json>>& done);

  std::atomic<bool> shuttingDown_{false};
  std::mutex switchGate_;  // shutdown against a connect's last switch
  Steps steps_;
  Scheduler& scheduler_;
  MainThread& mainThread_;
  WebLog& log_;
  // Counts disconnect requests; a connect started before the latest one is superseded.
  std::atomic<uint64_t> disconnects_{0};
};

}  // namespace omra
