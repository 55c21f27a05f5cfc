/*
 * Runs the proxy core as a launcher child process and keeps only one start in flight at a time.
 * Callers go through restartMihomoSerialized, which queues their completions and posts
 * runRestartSequence to the scheduler. That chain stops old cores, launches a new one, polls the
 * controller, waits for the configuration, applies the proxy ports, reads the version and then
 * answers every queued caller through finishRestart. Reloads try a PUT on the running controller
 * and fall back to that restart path. State shared across threads sits behind small mutexes
 * (process, version, restart queue, start gate) or in atomics such as shuttingDown_.
 */
#include "core/core_lifecycle.h"

#include <unistd.h>

#include <iostream>

#include "base/http_transport.h"
#include "base/process.h"
#include "base/scheduler.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "controller/controller_client.h"
#include "core/command_runner.h"
#include "core/core_contract.h"
#include "core/core_version.h"
#include "core/privileged_signals.h"
#include "launcher/core_location.h"
#include "logging/web_log.h"
#include "ruledata/shipped_rule_data.h"
#include "state/file_guards.h"
#include "state/settings_store.h"

namespace omra {

namespace {

// The pause between readiness probes in poll. With the 30000 ms start wait, that is at most about
// 75 probes.
constexpr auto kPollInterval = std::chrono::milliseconds(400);
// Applying a configuration takes the core a moment, seldom more.
constexpr auto kConfigurationPoll = std::chrono::milliseconds(50);
// Each readiness probe gives up after this long, so a hung controller counts as not ready instead
// of stalling poll.
constexpr auto kReadyProbeTimeout = std::chrono::milliseconds(800);
// The gap between SIGTERM and SIGKILL for a core started without TUN.
constexpr auto kKillPause = std::chrono::milliseconds(250);
// A TUN core takes its routes down before it ends; killing it meanwhile would
// leave them in place. It gets this long after SIGTERM, checked at each step.
constexpr auto kTunStopWait = std::chrono::seconds(5);
// The gap between pkill -0 checks while a TUN core ends.
constexpr auto kTunStopPoll = std::chrono::milliseconds(100);
// Shared by the controller wait and the configuration wait of one start, because both run against
// a single deadline.
constexpr int kStartWaitMs = 30000;
// How long the controller gets to answer again after a successful reload.
constexpr int kReloadWaitMs = 15000;
// The exit log keeps at most this many graphemes of the captured output.
constexpr size_t kExitLogCharacters = 1000;
// A version is a short word; a longer answer is cut.
constexpr size_t kVersionCharacters = 64;

// The ports GET /configs reports are the program's; logs why not.
bool proxyPortsConfirmed(const JsonResult& answer, WebLog& log) {
  // A failed GET is logged with its error and counts as unconfirmed.
  if (!answer.ok()) {
    log.log("native.mihomo.ports.error: " + answer.error().description());
    return false;
  }
  const auto ports = core::proxyPortsFromAnswer(answer.value());
  // Only ports equal to programProxyPorts() confirm. Anything else is logged together with what
  // was read.
  if (ports == core::programProxyPorts()) return true;
  log.log("native.mihomo.ports.error: " +
          (ports ? "port=" + std::to_string(ports->http) + " socks-port=" + std::to_string(ports->socks)
                 : std::string("no ports in the answer")));
  return false;
}

}  // namespace

// The exit handler of a core may run after the lifecycle is gone: it reaches
// the log only through this, which the destructor detaches.
struct CoreLifecycle::ExitLog {
  // Guards log, so the destructor cannot clear it while a handler is writing through it.
  std::mutex mutex;
  WebLog* log = nullptr;
};

CoreLifecycle::CoreLifecycle(Paths paths, Parts parts)
    : paths_(std::move(paths)), parts_(std::move(parts)), exitLog_(std::make_shared<ExitLog>()) {
  // Set once here; only the destructor clears it.
  exitLog_->log = &parts_.log;
}

CoreLifecycle::~CoreLifecycle() {
  // Taking the mutex waits out any exit handler that is already logging. Handlers that run later
  // find null and log nothing.
  std::lock_guard lock(exitLog_->mutex);
  exitLog_->log = nullptr;
}

std::shared_ptr<ChildProcess> CoreLifecycle::currentProcess() const {
  // Returns a copy of the shared pointer, so the caller's process object stays alive even if
  // stopMihomoRuntime resets the member in the meantime.
  std::lock_guard lock(processMutex_);
  return mihomoProcess_;
}

bool CoreLifecycle::processExited() const {
  auto process = currentProcess();
  // False when nothing was started or the process was reset. Only a recorded process that has
  // stopped counts.
  return process && !process->isRunning();
}

// A TUN core is started by the privileged side, whose answer ends its waits.
bool CoreLifecycle::coreExitEndsTheWait() const {
  // With the TUN setting on, the end of the launched process does not end the wait. With it off,
  // an exited launched process does, and each call that finds this logs it.
  if (parts_.settings.readTunSetting() || !processExited()) return false;
  parts_.log.log("native.mihomo.wait.cancelled: core exited");
  return true;
}

bool CoreLifecycle::controllerFailedToListen() const {
  auto process = currentProcess();
  if (!process) return false;
  // The marker string is searched for in both captured streams, since the core writes to standard
  // output and the launcher to standard error.
  return process->standardOutputText().find(core::kControllerListenError) != std::string::npos ||
         process->standardErrorText().find(core::kControllerListenError) != std::string::npos;
}

std::vector<std::string> CoreLifecycle::staleCorePatterns() const {
  auto patterns = core::staleCorePatterns(paths_.appSupportURL);
  // An empty old-folder path adds nothing. Otherwise its patterns follow those of the current data
  // directory.
  if (!paths_.oldDataFolderURL.empty()) {
    for (auto& pattern : core::staleCorePatterns(paths_.oldDataFolderURL)) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

bool CoreLifecycle::coreOfThisDataDirectoryRunning() const {
  // Signal 0 delivers nothing: pkill only reports whether a process matched.
  for (const auto& pattern : staleCorePatterns()) {
    // The first pattern for which pkill reports a match ends the search with true.
    if (runProcess(paths_.pkillTool.string(), core::staleCoreKillArguments({"-0"}, pattern, ::getuid()))) return true;
  }
  return false;
}

void CoreLifecycle::killStaleMihomo() {
  // exchange(false) clears the flag, so a second stop of the same core waits again only while the
  // TUN setting is still on.
  const bool tunCore = coreStartedWithTun_.exchange(false) || parts_.settings.readTunSetting();
  // The privileged core is asked to stop first. That call blocks until no live pid file remains or
  // its own time limit passes.
  parts_.privileged.signalPrivilegedMihomoStop();
  // The launched process is terminated before the pkill sweep.
  if (auto process = currentProcess(); process && process->isRunning()) process->terminate();
  const auto patterns = staleCorePatterns();
  // Only this user's cores: a session of another user (or root) keeps its own.
  const uid_t uid = ::getuid();
  // With no signal option, pkill sends its default SIGTERM, which lets each core clean up.
  for (const auto& pattern : patterns) runProcess(paths_.pkillTool.string(), core::staleCoreKillArguments({}, pattern, uid));
  if (tunCore) {
    const auto deadline = parts_.scheduler.now() + kTunStopWait;
    // Polls with pkill -0 every 100 ms. For example, a core that ends after 1.3 s is let go after
    // about 13 checks, and one that never ends is let go after 5 s.
    while (coreOfThisDataDirectoryRunning() && parts_.scheduler.now() < deadline) {
      parts_.scheduler.sleepFor(kTunStopPoll);
    }
  } else {
    parts_.scheduler.sleepFor(kKillPause);
  }
  // Whatever still matches after the pause or the TUN wait gets SIGKILL.
  for (const auto& pattern : patterns) {
    runProcess(paths_.pkillTool.string(), core::staleCoreKillArguments({"-9"}, pattern, uid));
  }
  // The stop marker is removed once the cores it addressed have been stopped.
  removeSecureMarkerIfOwned(paths_.tunStopMarkerURL);
}

bool CoreLifecycle::coreInstalled() const {
  return launcher::findCore(paths_.libsURL, launcher::processSearchPath()).has_value();
}

bool CoreLifecycle::restartMihomo() {
  // Every earlier core, launched or stray, is stopped first, so the new core does not find an old
  // one holding the ports.
  killStaleMihomo();
  // The refusal of an earlier TUN start is spent; left in place it would end
  // this start's wait before the launcher has given its own answer.
  removeSecureMarkerIfOwned(paths_.appSupportURL / core::kTunCancelMarkerName);
  const auto launcherPath = paths_.libsURL / core::kLauncherExecutableName;
  std::error_code ec;
  if (!std::filesystem::exists(launcherPath, ec)) {
    parts_.log.log("native.mihomo.missingLauncher: " + launcherPath.string());
    // Returns true, so the caller still goes on to wait for the controller.
    return true;
  }
  if (!coreInstalled()) {
    parts_.log.log("native.mihomo.missingCore: " + launcher::missingCoreMessage(paths_.libsURL));
    // Returns false, so runRestartSequence skips every wait and answers false.
    return false;
  }
  // Geo data files are put in place, and damaged ones repaired, before the core that reads them
  // starts.
  ensureGeoDataFiles(paths_.libsURL, paths_.appSupportURL, parts_.log, /*repairDamaged=*/true);
  // Without a prepared runtime configuration nothing is launched, yet true is returned as above.
  if (!parts_.runtime.prepareRuntimeConfigFile()) {
    parts_.log.log("native.mihomo.missingConfig");
    return true;
  }
  ProcessOptions options;
  options.executable = launcherPath;
  options.arguments = core::launcherArguments(paths_.appSupportURL, paths_.configYamlURL);
  options.environment = core::launcherEnvironment(paths_.privilegedDir);
  options.withoutEnvironment = core::coreEnvironmentOverrides();
  // The core writes its log, every level, to standard output; the launcher
  // writes to standard error.
  options.standardOutput = StreamDisposition::Capture;
  options.standardError = StreamDisposition::Capture;
  // The handler captures its own copy of the shared ExitLog, so it can outlive this object and
  // still find the mutex.
  auto exitLog = exitLog_;
  auto onExit = [exitLog](const ProcessExit& exit, const std::string& standardOutput,
                          const std::string& standardError) {
    // Output that is not valid UTF-8 is dropped. Standard output comes first, then standard error.
    std::string text = isValidUtf8(standardOutput) ? standardOutput : std::string();
    if (isValidUtf8(standardError)) text += standardError;
    // The exit code for a normal exit, otherwise the signal number.
    const int status = exit.exited ? exit.status : exit.signal;
    std::lock_guard lock(exitLog->mutex);
    if (exitLog->log) {
      exitLog->log->log("native.mihomo.exit: status=" + std::to_string(status) + " " +
                        graphemePrefix(text, kExitLogCharacters));
    }
  };
  // Held from the shutdown check through the launch and the recording of the process, so a start
  // either completes before beginShutdown returns or is refused.
  std::lock_guard gate(startGate_);
  if (shuttingDown_) {
    parts_.log.log("native.mihomo.start.refused: shutting down");
    return true;
  }
  try {
    // The TUN setting is read before the launch but recorded only once the launch succeeds, so
    // killStaleMihomo knows whether to wait for route cleanup.
    const bool tun = parts_.settings.readTunSetting();
    auto process = ChildProcess::start(options, std::move(onExit));
    {
      std::lock_guard lock(processMutex_);
      mihomoProcess_ = process;
    }
    coreStartedWithTun_ = tun;
    parts_.log.log("native.mihomo.started: " + std::to_string(process->pid()));
  } catch (const std::exception& e) {
    // A failed launch is reported but still returns true; the wait that follows then ends through
    // its own checks.
    std::cerr << "failed to start mihomo: " << e.what() << std::endl;
    parts_.log.log(std::string("native.mihomo.start.error: ") + e.what());
  }
  return true;
}

void CoreLifecycle::beginShutdown() {
  // Uses the same gate as the launch, so once this returns no start is past its shutdown check.
  std::lock_guard gate(startGate_);
  shuttingDown_ = true;
}

void CoreLifecycle::restartMihomoSerialized(const std::string& reason, Completion<bool> completion) {
  // Checked without the gate. A shutdown that begins after this point is caught again in
  // runRestartSequence and at the launch gate.
  if (shuttingDown_) {
    parts_.log.log("native.mihomo.restart.refused: " + reason);
    std::move(completion)(false);
    return;
  }
  bool join = false;
  {
    std::lock_guard lock(restartQueue_);
    // A restart is already running, so this completion joins it and receives that run's result.
    if (mihomoRestartInProgress_) {
      mihomoRestartCompletions_.push_back(std::move(completion));
      join = true;
    } else {
      mihomoRestartInProgress_ = true;
      // The list is empty after finishRestart's swap; the first completion of the new run is this
      // caller's.
      mihomoRestartCompletions_.clear();
      mihomoRestartCompletions_.push_back(std::move(completion));
    }
  }
  if (join) {
    parts_.log.log("native.mihomo.restart.join: " + reason);
    return;
  }
  // Only the caller that opened the run logs its reason and posts the sequence; joiners log only
  // the join.
  parts_.log.log("native.mihomo." + reason);
  // Starting blocks (stray cores, the configuration check): never on the
  // transport's thread, which every controller answer needs.
  parts_.scheduler.post([this, reason] { runRestartSequence(reason); });
}

void CoreLifecycle::runRestartSequence(const std::string&) {
  if (shuttingDown_) {  // shutdown began while this waited on the scheduler
    finishRestart(false);
    return;
  }
  // False means no core is installed. The scratch configuration prepared for the start is then
  // removed.
  if (!restartMihomo()) {
    parts_.runtime.removeRuntimeScratchConfig();
    finishRestart(false);
    return;
  }
  // One deadline covers both waits. For example, a controller that answers after 12 s leaves the
  // configuration wait 18 s.
  const auto deadline = parts_.scheduler.now() + std::chrono::milliseconds(kStartWaitMs);
  waitForController(kStartWaitMs, [this, deadline](bool ready) {
    if (ready) {
      waitForConfiguration(deadline, [this](bool applied) { afterConfigurationApplied(applied); });
      return;
    }
    // The controller never answered, so the scratch configuration is dropped and every queued
    // caller gets false.
    parts_.runtime.removeRuntimeScratchConfig();
    finishRestart(false);
  });
}

// The last steps of a start: ports applied and confirmed, then the version read. The scratch
// configuration is removed whether the ports succeed or not.
void CoreLifecycle::afterConfigurationApplied(bool applied) {
  if (!applied) {
    parts_.runtime.removeRuntimeScratchConfig();
    finishRestart(false);
    return;
  }
  ensureProxyPorts([this](bool ports) {
    parts_.runtime.removeRuntimeScratchConfig();
    if (!ports) {
      finishRestart(false);
      return;
    }
    // The version read never fails the start, because its completion always finishes with true.
    readCoreVersion([this] { finishRestart(true); });
  });
}

// The core's controller answers before the core has applied its
// configuration; until then it knows no proxies, not even "GLOBAL", and a
// port set through it would be set again by the configuration.
void CoreLifecycle::waitForConfiguration(std::chrono::steady_clock::time_point deadline, Completion<bool> completion) {
  parts_.controller.httpJSON(
      "GET", parts_.controller.url(core::kProxiesPath), std::nullopt,
      [this, deadline, completion = std::move(completion)](JsonResult answer) mutable {
        if (shuttingDown_) {
          std::move(completion)(false);
          return;
        }
        // Applied means the body is an object whose "proxies" object has a "GLOBAL" key. A failed
        // request counts as not yet applied.
        const bool applied = answer.ok() && answer.value().is_object() && answer.value().contains("proxies") &&
                             answer.value()["proxies"].is_object() && answer.value()["proxies"].contains("GLOBAL");
        if (applied) {
          std::move(completion)(true);
          return;
        }
        if (coreExitEndsTheWait()) {
          std::move(completion)(false);
          return;
        }
        // Checked after the core-exit test, so an exited core is reported as such and not as a
        // timeout.
        if (parts_.scheduler.now() >= deadline) {
          parts_.log.log("native.mihomo.wait.cancelled: configuration not applied");
          std::move(completion)(false);
          return;
        }
        // Each retry is a fresh GET after 50 ms against the same deadline.
        parts_.scheduler.postAfter(kConfigurationPoll, [this, deadline, completion = std::move(completion)]() mutable {
          waitForConfiguration(deadline, std::move(completion));
        });
      });
}

void CoreLifecycle::readCoreVersion(Completion<> completion) {
  parts_.controller.httpJSON(
      "GET", parts_.controller.url(core::kVersionPath), std::nullopt,
      [this, completion = std::move(completion)](JsonResult answer) mutable {
        // Only read and reported: a core that cannot say still runs.
        const Json* version = answer.ok() && answer.value().is_object() ? &answer.value() : nullptr;
        // The default iterator is only a placeholder and is never read when version is null.
        auto found = version ? version->find("version") : Json::const_iterator();
        if (!version || found == version->end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
          parts_.log.log("native.mihomo.version.unknown");
        } else {
          // Cut to 64 graphemes before it is logged and kept.
          const std::string text = graphemePrefix(found->get_ref<const std::string&>(), kVersionCharacters);
          parts_.log.log("native.mihomo.version: " + text);
          // For example, "v1.18.0" also logs the old-version line naming kOldestCoreVersion.
          if (core::olderThanOldestCore(text)) {
            parts_.log.log("native.mihomo.version.old: " + text + " < " + std::string(core::kOldestCoreVersion));
          }
          // Only a version that was read replaces the stored one; an unknown answer leaves it as
          // it was.
          std::lock_guard lock(versionMutex_);
          coreVersion_ = text;
        }
        std::move(completion)();
      });
}

std::optional<std::string> CoreLifecycle::coreVersion() const {
  std::lock_guard lock(versionMutex_);
  return coreVersion_;
}

void CoreLifecycle::finishRestart(bool result) {
  std::vector<Completion<bool>> waiting;
  {
    std::lock_guard lock(restartQueue_);
    // The list is taken out and the flag cleared under the lock before any completion runs. A
    // completion that calls restartMihomoSerialized therefore opens a new run instead of joining
    // this finished one or blocking on the mutex.
    waiting.swap(mihomoRestartCompletions_);
    mihomoRestartInProgress_ = false;
  }
  for (auto& completion : waiting) std::move(completion)(result);
}

void CoreLifecycle::reloadOrRestartMihomo(Completion<bool> completion) {
  // With TUN on, a reload is never tried; the core is always restarted.
  if (parts_.settings.readTunSetting()) {
    restartMihomoSerialized("restartForTun", std::move(completion));
    return;
  }
  // When the controller is not ready there is nothing to reload through, so a full start follows.
  isControllerReady([this, completion = std::move(completion)](bool ready) mutable {
    if (!ready) {
      restartMihomoSerialized("restart", std::move(completion));
      return;
    }
    // Asks the running core to load the configuration file. An error answer falls back to a
    // restart.
    parts_.controller.httpJSON(
        "PUT", parts_.controller.url(core::kForceReloadPath), core::reloadConfigBody(paths_.configYamlURL),
        [this, completion = std::move(completion)](JsonResult result) mutable {
          if (!result.ok()) {
            parts_.log.log("native.mihomo.reload.error: " + result.error().description());
            restartMihomoSerialized("reloadFailed", std::move(completion));
            return;
          }
          ensureProxyPorts([this, completion = std::move(completion)](bool ports) mutable {
            if (!ports) {
              restartMihomoSerialized("reloadPortsFailed", std::move(completion));
              return;
            }
            // The scratch configuration is removed only here, after the ports are confirmed; the
            // failure paths leave it to the restart.
            parts_.runtime.removeRuntimeScratchConfig();
            // The completion answers whether the controller is back within 15 s.
            waitForController(kReloadWaitMs, std::move(completion));
          });
        });
  });
}

void CoreLifecycle::ensureMihomoRunning(Completion<bool> completion) {
  // A refused TUN authorisation turns TUN off in the settings before anything else. Clearing
  // tunRuntimeEnsured_ means a later TUN start restarts again.
  if (parts_.settings.readTunSetting() && parts_.privileged.tunAdminAuthorizationFailed()) {
    parts_.log.log("native.tun.admin.rollback.startup");
    rollbackTunAfterAdminFailure();
    tunRuntimeEnsured_ = false;
  }
  isControllerReady([this, completion = std::move(completion)](bool ready) mutable {
    if (ready) {
      // exchange(true) makes only the first ready check with TUN on restart the core; later checks
      // answer true at once.
      if (parts_.settings.readTunSetting() && !tunRuntimeEnsured_.exchange(true)) {
        restartMihomoSerialized("ensureTunRestart", std::move(completion));
      } else {
        std::move(completion)(true);
      }
      return;
    }
    // Without a runnable configuration there is nothing to start, and the answer is false.
    if (parts_.runtime.hasRunnableConfig()) {
      restartMihomoSerialized("start", std::move(completion));
    } else {
      std::move(completion)(false);
    }
  });
}

void CoreLifecycle::waitForController(int maxMs, Completion<bool> completion) {
  // Turns the budget into a deadline. For example, 15000 ms allows at most about 38 probes at 400
  // ms.
  poll(parts_.scheduler.now() + std::chrono::milliseconds(maxMs), std::move(completion));
}

void CoreLifecycle::poll(std::chrono::steady_clock::time_point deadline, Completion<bool> completion) {
  isControllerReady([this, deadline, completion = std::move(completion)](bool ready) mutable {
    // Shutdown ends every poll with false, even when the controller answered.
    if (shuttingDown_) {
      std::move(completion)(false);
      return;
    }
    // Checked before readiness: whatever answers then is not this core.
    if (controllerFailedToListen()) {
      parts_.log.log("native.mihomo.wait.cancelled: controller failed to listen");
      std::move(completion)(false);
      return;
    }
    if (ready) {
      std::move(completion)(true);
      return;
    }
    // A refused TUN authorisation ends the wait at once.
    if (parts_.privileged.tunAdminAuthorizationFailed()) {
      parts_.log.log("native.mihomo.wait.cancelled: tun authorization failed");
      std::move(completion)(false);
      return;
    }
    if (coreExitEndsTheWait()) {
      std::move(completion)(false);
      return;
    }
    // The deadline is checked last, so a ready answer on the final probe still counts.
    if (parts_.scheduler.now() >= deadline) {
      std::move(completion)(false);
      return;
    }
    parts_.scheduler.postAfter(kPollInterval, [this, deadline, completion = std::move(completion)]() mutable {
      poll(deadline, std::move(completion));
    });
  });
}

// Sent straight through the session with a 0.8 s timeout, and only the status code is read.
// authorize adds the controller's credentials to the request.
void CoreLifecycle::isControllerReady(Completion<bool> completion) {
  HttpRequest request;
  request.method = "GET";
  request.url = parts_.controller.url(core::kReadyPath);
  request.timeout = kReadyProbeTimeout;
  parts_.controller.authorize(request);
  parts_.session->send(std::move(request), [completion = std::move(completion)](HttpResult result) mutable {
    // A transport error or any status outside 200–299 gives false.
    std::move(completion)(result.ok() && result.value().status >= 200 && result.value().status <= 299);
  });
}

void CoreLifecycle::ensureProxyPorts(Completion<bool> completion) {
  // The same URL serves both the PATCH and the GET that checks it.
  const std::string url = parts_.controller.url(core::kConfigsPath);
  parts_.controller.httpJSON(
      "PATCH", url, core::proxyPortsBody(), [this, url, completion = std::move(completion)](JsonResult result) mutable {
        // A failed PATCH gives false without the confirming GET.
        if (!result.ok()) {
          parts_.log.log("native.mihomo.ports.error: " + result.error().description());
          std::move(completion)(false);
          return;
        }
        // A port the core cannot bind is only logged by it (the answer is
        // still 204): the ports it reports decide.
        parts_.controller.httpJSON("GET", url, std::nullopt,
                                   [this, completion = std::move(completion)](JsonResult answer) mutable {
                                     std::move(completion)(proxyPortsConfirmed(answer, parts_.log));
                                   });
      });
}

void CoreLifecycle::restartPreviousConfigAfterRollback(Completion<> completion) {
  // With no runnable configuration there is nothing to restart, so the completion runs at once.
  if (!parts_.runtime.hasRunnableConfig()) {
    std::move(completion)();
    return;
  }
  // The restart's result is only logged; the completion runs either way.
  restartMihomoSerialized("configRollback", [this, completion = std::move(completion)](bool result) mutable {
    parts_.log.log(std::string("native.config.rollback.restart: ") + (result ? "true" : "false"));
    std::move(completion)();
  });
}

void CoreLifecycle::stopMihomoRuntime(const std::string& reason) {
  parts_.log.log("native.mihomo.stop: " + reason);
  // Blocks while stray cores and the privileged core stop.
  killStaleMihomo();
  {
    std::lock_guard lock(processMutex_);
    // Dropping the process makes currentProcess return null and processExited return false.
    mihomoProcess_.reset();
  }
  // The next ensureMihomoRunning with TUN on restarts the core once again.
  tunRuntimeEnsured_ = false;
  parts_.runtime.removeRuntimeScratchConfig();
}

void CoreLifecycle::rollbackTunAfterAdminFailure() {
  try {
    // The setting is stored first, then the subscription's temporary YAML is rebuilt without TUN.
    // A throw from either is logged and the remaining step is skipped.
    parts_.settings.writeSetting("tun", false);
    parts_.subscription.normalizeTmpYaml(false);
  } catch (const std::exception& e) {
    parts_.log.log(std::string("native.tun.admin.rollback.error: ") + e.what());
  }
}

}  // namespace omra
