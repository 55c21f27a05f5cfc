#pragma once
// The proxy core process: started through its launcher, restarts serialized
// through one gate (callers that arrive while a restart runs join it and get
// its result), the controller awaited, the proxy ports applied, reloads that
// fall back to restarts, stray cores of earlier runs removed, and stops.
//
// Threads: completions arrive on the HTTP transport's thread or on the global
// queue; blocking work (killing stray cores, the configuration check before a
// start) runs on the global queue, never on the transport's thread.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/completion.h"

namespace omra {

class ChildProcess;
class ControllerClient;
class HttpSession;
class PrivilegedSignals;
class RuntimeConfigFiles;
class Scheduler;
class SettingsStore;
class StoredSubscription;
class WebLog;

class CoreLifecycle {
 public:
  struct Paths {
    std::filesystem::path libsURL;        // holds the launcher "clash" and the core
    std::filesystem::path appSupportURL;  // the data directory
    std::filesystem::path configYamlURL;  // the runtime configuration file
    std::filesystem::path tunStopMarkerURL;
    std::filesystem::path privilegedDir;  // handed to the launcher
    std::filesystem::path pkillTool;
    // Where earlier releases kept the data: a core they left running there
    // still holds our ports.
    std::filesystem::path oldDataFolderURL;
  };
  struct Parts {
    Scheduler& scheduler;
    ControllerClient& controller;
    std::shared_ptr<HttpSession> session;  // for the readiness probe
    PrivilegedSignals& privileged;
    RuntimeConfigFiles& runtime;
    StoredSubscription& subscription;
    SettingsStore& settings;
    WebLog& log;
  };

  CoreLifecycle(Paths paths, Parts parts);
  ~CoreLifecycle();
  CoreLifecycle(const CoreLifecycle&) = delete;
  CoreLifecycle& operator=(const CoreLifecycle&) = delete;

  // The only entry that starts the core; `reason` is logged.
  void restartMihomoSerialized(const std::string& reason, Completion<bool> completion);
  // Applies a rewritten runtime configuration (reload, else restart).
  void reloadOrRestartMihomo(Completion<bool> completion);
  // Makes sure a core answers, starting one when a configuration exists.
  void ensureMihomoRunning(Completion<bool> completion);
  // Polls the controller every 0.4 s until it answers, the core exits, its
  // output says the controller could not listen, or `maxMs` passes.
  void waitForController(int maxMs, Completion<bool> completion);
  // One readiness probe: GET "/" answered 2xx within 0.8 s.
  void isControllerReady(Completion<bool> completion);
  // PATCH /configs with the program's two proxy ports, then GET /configs:
  // true when the core reports both as set (an unbound port reads 0).
  void ensureProxyPorts(Completion<bool> completion);
  // The version the running core reported at its last start, when it said.
  std::optional<std::string> coreVersion() const;
  // Stops the current core and any stray core of this data directory: SIGTERM,
  // then SIGKILL 0.25 s later, or for a TUN core once it has ended (its routes
  // taken down) or 5 s have passed. Blocks; the pauses go through the scheduler.
  void killStaleMihomo();
  // Restarts on a configuration a failed change has just restored.
  void restartPreviousConfigAfterRollback(Completion<> completion);
  // Stops the core for good. Blocks.
  void stopMihomoRuntime(const std::string& reason);
  // From now on no core starts: restarts (also one already on the scheduler)
  // answer false, polls end. Any thread; the caller then stops the core.
  void beginShutdown();
  bool shuttingDown() const { return shuttingDown_.load(); }
  // TUN authorisation was refused: store TUN off and rebuild for it.
  void rollbackTunAfterAdminFailure();

  // Whether the running core was restarted with the TUN setting applied.
  void setTunRuntimeEnsured(bool ensured) { tunRuntimeEnsured_ = ensured; }
  bool tunRuntimeEnsured() const { return tunRuntimeEnsured_; }

  // Whether a core can be found (the bundle's, else mihomo on the PATH; see
  // launcher/core_location.h). Without one every start fails at once.
  bool coreInstalled() const;

  // The launcher process started last, if any (tests and diagnostics).
  std::shared_ptr<ChildProcess> currentProcess() const;

 private:
  struct ExitLog;
  // False when no core is installed: nothing was started, nothing to wait for.
  bool restartMihomo();
  void runRestartSequence(const std::string& reason);
  void finishRestart(bool result);
  void poll(std::chrono::steady_clock::time_point deadline, Completion<bool> completion);
  bool processExited() const;
  bool controllerFailedToListen() const;
  // True (and logged) when the core this start waits on has exited.
  bool coreExitEndsTheWait() const;
  // The data folder's and the earlier releases' folder's core command lines.
  std::vector<std::string> staleCorePatterns() const;
  bool coreOfThisDataDirectoryRunning() const;
  // GET /version: logs it (and when it is older than the oldest release the
  // program relies on) and keeps it for coreVersion().
  void readCoreVersion(Completion<> completion);
  void waitForConfiguration(std::chrono::steady_clock::time_point deadline, Completion<bool> completion);
  void afterConfigurationApplied(bool applied);

  mutable std::mutex versionMutex_;
  std::optional<std::string> coreVersion_;
  Paths paths_;
  Parts parts_;
  std::shared_ptr<ExitLog> exitLog_;

  std::mutex restartQueue_;  // "om.native.mihomo.restart": the two fields below
  bool mihomoRestartInProgress_ = false;
  std::vector<Completion<bool>> mihomoRestartCompletions_;

  mutable std::mutex processMutex_;
  std::shared_ptr<ChildProcess> mihomoProcess_;
  std::atomic<bool> tunRuntimeEnsured_{false};
  // The core started last ran with TUN: stopping it waits for its cleanup.
  std::atomic<bool> coreStartedWithTun_{false};
  // Taken around a launch and by beginShutdown: a core is either started
  // before shutdown begins (and then stopped by it) or not at all.
  std::mutex startGate_;
  std::atomic<bool> shuttingDown_{false};
};

}  // namespace omra
