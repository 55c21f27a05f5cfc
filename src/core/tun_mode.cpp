/*
 * Carries the page's TUN switch from request to settled state. setTun snapshots the settings and
 * protected configuration files, then writes the new setting on a Scheduler thread. When a raw
 * subscription configuration exists, it restarts the core and hands the outcome to afterRestart.
 * afterRestart picks one of three endings: finishStarted when the core runs as asked,
 * fallBackToTunOff when authorisation was refused or the core reports TUN off, and restorePrevious
 * when the core did not start. The snapshots travel by shared pointer through the callbacks, so
 * the files taken before any write can still be put back at the end.
 */
#include "core/tun_mode.h"

#include "base/scheduler.h"
#include "config/config_errors.h"
#include "config/file_snapshots.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "controller/controller_client.h"
#include "core/core_contract.h"
#include "core/core_lifecycle.h"
#include "core/privileged_signals.h"
#include "logging/web_log.h"
#include "state/json_file.h"
#include "state/locations.h"
#include "state/settings_store.h"

namespace omra {

TunMode::TunMode(Parts parts) : parts_(std::move(parts)) {}

void TunMode::setTun(bool enabled, Completion<Result<Json>> completion) {
  // Building the configuration has the core check it: off the calling thread.
  parts_.scheduler.post([this, enabled, completion = std::move(completion)]() mutable {
    // Taken before anything is written, so a failure at any later step can put both files back;
    // shared because it must outlive this task and reach the restart callback.
    auto snapshots = std::make_shared<FileSnapshots>(
        FileSnapshots::take({parts_.settings.settingsURL(), parts_.locations.protectedConfigURL}));
    // Without a raw subscription configuration there is nothing to rebuild and no core to restart:
    // only the setting is stored.
    const bool hasRaw = parts_.stored.hasRawSubscriptionConfig();
    Json written;
    try {
      if (hasRaw) parts_.stored.normalizeTmpYaml(enabled);
      written = parts_.settings.readSettings();
      written["tun"] = enabled;
      written["tunUserConfigured"] = true;
      writeJSON(written, parts_.settings.settingsURL());
    } catch (const std::exception& e) {
      // A failure in normalising or writing undoes what was already written, snapshots first, then
      // the scratch configuration, before the error is reported.
      snapshots->restore(parts_.log);
      parts_.runtime.removeRuntimeScratchConfig();
      std::move(completion)(errorFromException(e));
      return;
    }
    // No core restart happened, so the completion gets the settings just written.
    if (!hasRaw) {
      std::move(completion)(std::move(written));
      return;
    }
    parts_.log.log(std::string("native.tun.set: ") + (enabled ? "true" : "false") + " restart");
    parts_.core.restartMihomoSerialized(
        "tunSet", [this, enabled, snapshots, completion = std::move(completion)](bool started) mutable {
          // The fallbacks write files and may have the core check a configuration.
          parts_.scheduler.post([this, enabled, started, snapshots, completion = std::move(completion)]() mutable {
            afterRestart(enabled, started, std::move(snapshots), std::move(completion));
          });
        });
  });
}

void TunMode::afterRestart(bool enabled, bool started, std::shared_ptr<FileSnapshots> snapshots,
                           Completion<Result<Json>> completion) {
  // Refusal only counts when TUN was being enabled; a core that fails to start while TUN is being
  // turned off is a plain start failure and ends in code 32.
  if (!started) {
    const bool refused = enabled && parts_.privileged.tunAdminAuthorizationFailed();
    if (refused) parts_.log.log("native.tun.admin.cancelled");
    restorePrevious(refused, std::move(snapshots), std::move(completion));
    return;
  }
  // Turning TUN off needs no administrator rights, so there is no authorisation to check.
  if (!enabled) {
    finishStarted(false, std::move(completion));
    return;
  }
  // The core started, but the launcher recorded a refused authorisation.
  if (parts_.privileged.tunAdminAuthorizationFailed()) {
    parts_.log.log("native.tun.admin.cancelled");
    fallBackToTunOff(std::move(completion));
    return;
  }
  // A core without the rights runs on with TUN off: ask it what it runs.
  parts_.controller.httpJSON(
      "GET", parts_.controller.url(core::kConfigsPath), std::nullopt,
      [this, completion = std::move(completion)](JsonResult answer) mutable {
        // Empty when the request failed or the answer does not say; only an explicit false falls
        // back, so an unreachable controller is treated as success.
        const std::optional<bool> running = answer.ok() ? core::tunEnabledFromAnswer(answer.value()) : std::nullopt;
        parts_.scheduler.post([this, running, completion = std::move(completion)]() mutable {
          if (running == false) {
            parts_.log.log("native.tun.refused: core runs without TUN");
            fallBackToTunOff(std::move(completion));
            return;
          }
          finishStarted(true, std::move(completion));
        });
      });
}

void TunMode::finishStarted(bool enabled, Completion<Result<Json>> completion) {
  // Stored as last good only after the core has come up with this configuration.
  parts_.runtime.saveLastGoodConfig();
  // This core was started with the setting applied: no second restart for it.
  if (enabled) parts_.core.setTunRuntimeEnsured(true);
  parts_.reapplyLastSelectedProxy([this, completion = std::move(completion)]() mutable {
    std::move(completion)(parts_.settings.readSettings());
  });
}

void TunMode::fallBackToTunOff(Completion<Result<Json>> completion) {
  // The restart's result is ignored: the completion always resolves with the settings, never with
  // an error.
  parts_.core.rollbackTunAfterAdminFailure();
  parts_.core.restartMihomoSerialized("tunCancelFallback", [this, completion = std::move(completion)](bool) mutable {
    std::move(completion)(parts_.settings.readSettings());
  });
}

void TunMode::restorePrevious(bool refused, std::shared_ptr<FileSnapshots> snapshots,
                              Completion<Result<Json>> completion) {
  snapshots->restore(parts_.log);
  parts_.runtime.removeRuntimeScratchConfig();
  // Matches the runtime flag to the setting just restored from the snapshot, so it agrees with the
  // files put back.
  parts_.core.setTunRuntimeEnsured(parts_.settings.readTunSetting());
  parts_.core.restartPreviousConfigAfterRollback([this, refused, completion = std::move(completion)]() mutable {
    // A refused authorisation is the user's answer, not a failure: the page
    // gets the settings, TUN off. Any other start failure is reported.
    if (refused) {
      std::move(completion)(parts_.settings.readSettings());
    } else {
      std::move(completion)(tunStartFailedError());
    }
  });
}

}  // namespace omra
