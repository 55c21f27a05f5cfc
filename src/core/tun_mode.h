#pragma once
// The page's TUN switch ("setTun"): the configuration is built for the new
// value, the setting stored, and the core restarted through its launcher,
// which obtains the administrator rights TUN needs. A refused authorisation,
// or a core that came up without TUN, falls back to TUN off; a core that does
// not start at all gets the previous files and core back (code 32).
//
// Threads: setTun may be called from any thread; the building and the file
// work run on the Scheduler's background threads. The completion is called
// exactly once, on a Scheduler thread or the HTTP transport's thread.
#include <functional>
#include <memory>

#include "base/completion.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace omra {

class ControllerClient;
class CoreLifecycle;
class FileSnapshots;
class PrivilegedSignals;
class RuntimeConfigFiles;
class Scheduler;
class SettingsStore;
class StoredSubscription;
class WebLog;
struct Locations;

inline Error tunStartFailedError() {
  return bridgeError(32, "TUN configuration failed to start; previous setting restored");
}

class TunMode {
 public:
  struct Parts {
    Scheduler& scheduler;
    CoreLifecycle& core;
    ControllerClient& controller;
    PrivilegedSignals& privileged;
    StoredSubscription& stored;
    RuntimeConfigFiles& runtime;
    SettingsStore& settings;
    const Locations& locations;
    WebLog& log;
    // Selects the remembered node again on the new core (node selection).
    std::function<void(Completion<>)> reapplyLastSelectedProxy;
  };

  explicit TunMode(Parts parts);

  // Resolves with the settings after success or after the fallback to TUN
  // off; rejects with code 32 when the new setting could not be started, or
  // with the error of a file that could not be written.
  void setTun(bool enabled, Completion<Result<Json>> completion);

 private:
  void afterRestart(bool enabled, bool started, std::shared_ptr<FileSnapshots> snapshots,
                    Completion<Result<Json>> completion);
  void finishStarted(bool enabled, Completion<Result<Json>> completion);
  void fallBackToTunOff(Completion<Result<Json>> completion);
  void restorePrevious(bool refused, std::shared_ptr<FileSnapshots> snapshots, Completion<Result<Json>> completion);

  Parts parts_;
};

}  // namespace omra
