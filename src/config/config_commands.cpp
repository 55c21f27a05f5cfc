/*
 * Routes the page's configuration commands to a runtime patch of the running core, a subscription
 * update, a node selection or a reload of the stored subscription. For a mode change, the
 * configuration is first rebuilt from the raw subscription and checked by the core on the
 * scheduler, and then the core is patched through its controller. Only after the core accepts are
 * the mode setting and the protected configuration written. The settings and configuration files
 * are snapshotted before any request, so a failed save or a failed global selection sync restores
 * them and patches the core back to the previous mode.
 */
#include "config/config_commands.h"

#include "base/scheduler.h"
#include "base/text.h"
#include "config/config_check.h"
#include "config/config_errors.h"
#include "config/file_snapshots.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "config/subscription_address.h"
#include "config/subscription_normalization.h"
#include "config/subscription_update.h"
#include "controller/controller_client.h"
#include "controller/node_list.h"
#include "controller/node_selection.h"
#include "core/core_contract.h"
#include "core/core_lifecycle.h"
#include "logging/web_log.h"
#include "ruledata/shipped_rule_data.h"
#include "state/locations.h"
#include "state/routing_mode.h"
#include "state/selection_memory.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"

namespace omra {

namespace {

// Null unless args is a non-empty array; only element zero is read.
const Json* firstArgument(const Json& args) { return args.is_array() && !args.empty() ? &args[0] : nullptr; }

// The keys a map may name the mode under, in the order they are read.
constexpr const char* kModeKeys[] = {"mode", "routingMode", "routing_mode"};

// A map of core settings as the core takes it: a mode named under any of the
// accepted keys goes under "mode", the other spellings are not sent.
Json runtimePatchFromMap(const Json& map) {
  // {"routingMode":"Rule","x":1} becomes {"x":1,"mode":<normalized>}; when no key yields a valid
  // mode, the map is sent as it stands.
  Json patch = map;
  // The map is wrapped in an array so that runtimeModeFromArgs reads it as the first argument.
  if (auto mode = runtimeModeFromArgs(Json::array({map}))) {
    patch.erase("routingMode");
    patch.erase("routing_mode");
    patch["mode"] = *mode;
  }
  return patch;
}

}  // namespace

std::optional<std::string> runtimeModeFromArgs(const Json& args) {
  const Json* first = firstArgument(args);
  if (!first) return std::nullopt;
  // A bare string counts only if normalizedMihomoMode accepts it as a mode name.
  if (first->is_string()) return normalizedMihomoMode(first->get_ref<const std::string&>());
  if (!first->is_object()) return std::nullopt;
  // The first key whose string normalizes wins, so an invalid value under "mode" still lets
  // "routingMode" be tried.
  for (const char* key : kModeKeys) {
    auto it = first->find(key);
    if (it == first->end() || !it->is_string()) continue;
    if (auto mode = normalizedMihomoMode(it->get_ref<const std::string&>())) return mode;
  }
  return std::nullopt;
}

ConfigCommands::ConfigCommands(Parts parts) : parts_(std::move(parts)) {}

// Any object, even an empty one, becomes a runtime patch, and a mode string becomes a mode patch;
// anything else is a subscription update.
void ConfigCommands::updateConfig(const Json& args, Completion<Result<Json>> completion) {
  const Json* first = firstArgument(args);
  if (first && first->is_object()) {
    updateRuntimeConfig(runtimePatchFromMap(*first), std::move(completion));
  } else if (auto mode = runtimeModeFromArgs(args)) {
    updateRuntimeConfig(Json{{"mode", *mode}}, std::move(completion));
  } else {
    parts_.update.updateSubscription(args, std::move(completion));
  }
}

void ConfigCommands::writeConfig(const Json& args, Completion<Result<Json>> completion) {
  const Json* first = firstArgument(args);
  const std::string* text = first && first->is_string() ? &first->get_ref<const std::string&>() : nullptr;
  // Text that normalizes as a subscription address is handled exactly as updateConfig would handle
  // it.
  if (text && parts_.source.normalizedSubscriptionURL(*text)) {
    updateConfig(args, std::move(completion));
  } else if (auto mode = runtimeModeFromArgs(args)) {
    updateRuntimeConfig(Json{{"mode", *mode}}, std::move(completion));
  } else if (text && !trimWhitespaceAndNewlines(*text).empty()) {
    parts_.nodes.setProxy(Json::array({*text}), std::move(completion));
  } else if (first && first->is_object() && !trimWhitespaceAndNewlines(parseSetProxyArgs(args).name).empty()) {
    parts_.nodes.setProxy(args, std::move(completion));
  } else {
    putConfig(args, std::move(completion));
  }
}

void ConfigCommands::putConfig(const Json& args, Completion<Result<Json>> completion) {
  const Json* first = firstArgument(args);
  // Unlike updateConfig, an empty object here is not a patch; it reloads the stored subscription.
  if (first && first->is_object() && !first->empty()) {
    updateRuntimeConfig(runtimePatchFromMap(*first), std::move(completion));
  } else if (auto mode = runtimeModeFromArgs(args)) {
    updateRuntimeConfig(Json{{"mode", *mode}}, std::move(completion));
  } else {
    reloadStoredSubscription(std::move(completion));
  }
}

void ConfigCommands::reloadStoredSubscription(Completion<Result<Json>> completion) {
  // The core's check blocks while it runs.
  parts_.scheduler.post([this, completion = std::move(completion)]() mutable {
    ensureGeoDataFiles(parts_.locations.libsURL, parts_.locations.appSupportURL, parts_.log);
    try {
      // The temporary YAML is renormalized with the current TUN setting only when a raw
      // subscription exists; a throw answers with the error before the core is touched.
      if (parts_.stored.hasRawSubscriptionConfig()) parts_.stored.normalizeTmpYaml(parts_.settings.readTunSetting());
    } catch (const std::exception& e) {
      std::move(completion)(errorFromException(e));
      return;
    }
    // With nothing runnable, success is reported without starting the core.
    if (!parts_.runtime.hasRunnableConfig()) {
      std::move(completion)(Json(true));
      return;
    }
    parts_.core.reloadOrRestartMihomo([this, completion = std::move(completion)](bool running) mutable {
      if (!running) {
        std::move(completion)(startFailure(coreStartTimeoutError()));
        return;
      }
      // The last-good copy is saved on the scheduler, only once the core is confirmed running.
      parts_.scheduler.post([this, completion = std::move(completion)]() mutable {
        parts_.runtime.saveLastGoodConfig();
        std::move(completion)(Json(true));
      });
    });
  });
}

Error ConfigCommands::startFailure(Error otherwise) const {
  // A start failure is reported as core not installed when no core exists; otherwise the given
  // error is returned.
  return parts_.core.coreInstalled() ? std::move(otherwise) : coreNotInstalledError();
}

void ConfigCommands::updateRuntimeConfig(Json patch, Completion<Result<Json>> completion) {
  // Building the configuration for a new mode has the core check it: off the
  // calling thread.
  parts_.scheduler.post([this, patch = std::move(patch), completion = std::move(completion)]() mutable {
    // A non-object patch is replaced by an empty object, so that find and indexing work and the
    // request ends as a no-op.
    if (!patch.is_object()) patch = Json::object();
    std::optional<std::string> mode;
    if (auto it = patch.find("mode"); it != patch.end() && it->is_string()) {
      mode = normalizedMihomoMode(it->get_ref<const std::string&>());
    }
    // The mode setting from before this command, kept for a rollback.
    std::string previous = parts_.settings.readModeSetting();
    std::optional<std::string> built;
    // For a recognised mode, the patch carries the normalized name; with a raw subscription
    // stored, the full configuration is rebuilt for that mode and must pass the core's check
    // before anything is sent.
    if (mode) {
      patch["mode"] = *mode;
      if (parts_.stored.hasRawSubscriptionConfig()) {
        try {
          const std::string raw = parts_.stored.readRawSubscriptionConfigText();
          built = normalizedConfigText(raw, parts_.settings.readTunSetting(), mode,
                                       parts_.stored.normalizationSettings(), parts_.log);
          parts_.validator.validateMihomoConfig(*built);
        } catch (const std::exception& e) {
          std::move(completion)(errorFromException(e));
          return;
        }
      }
    }
    // With nothing to send, the answer is true without contacting the core.
    if (patch.empty()) {
      std::move(completion)(Json(true));
      return;
    }
    changeRunningCore(std::move(patch), std::move(mode), std::move(built), std::move(previous),
                      std::move(completion));
  });
}

void ConfigCommands::changeRunningCore(Json patch, std::optional<std::string> mode, std::optional<std::string> built,
                                       std::string previous, Completion<Result<Json>> completion) {
  // Taken before the first request: a rollback restores the files as they were
  // when the command arrived. The last-good copy follows the stored
  // configuration, so it goes back with it.
  auto snapshots = std::make_shared<FileSnapshots>(FileSnapshots::take(
      {parts_.settings.settingsURL(), parts_.locations.protectedConfigURL, parts_.locations.lastGoodProtectedConfigURL}));
  // The core is started if needed before the patch, and a start failure answers before any
  // request.
  parts_.core.ensureMihomoRunning([this, patch = std::move(patch), mode = std::move(mode), built = std::move(built),
                                   previous = std::move(previous), snapshots,
                                   completion = std::move(completion)](bool running) mutable {
    if (!running) {
      std::move(completion)(startFailure(coreNotRunningError()));
      return;
    }
    parts_.controller.httpJSON(
        "PATCH", parts_.controller.url(core::kConfigsPath), patch,
        [this, mode = std::move(mode), built = std::move(built), previous = std::move(previous), snapshots,
         completion = std::move(completion)](JsonResult result) mutable {
          if (!result.ok()) {
            parts_.log.log("native.config.update.error: " + result.error().description());
            std::move(completion)(result.error());  // no file has changed yet
            return;
          }
          // A patch without a mode writes no files; finishModeChange then only closes connections
          // and answers.
          if (!mode) {
            finishModeChange(std::nullopt, std::move(snapshots), std::move(previous), std::move(completion));
            return;
          }
          // The files are written on the scheduler rather than inside the controller's callback.
          parts_.scheduler.post([this, mode = std::move(*mode), built = std::move(built),
                                 previous = std::move(previous), snapshots,
                                 completion = std::move(completion)]() mutable {
            storeMode(mode, built, std::move(snapshots), std::move(previous), std::move(completion));
          });
        });
  });
}

void ConfigCommands::storeMode(const std::string& mode, const std::optional<std::string>& built,
                               std::shared_ptr<FileSnapshots> snapshots, std::string previous,
                               Completion<Result<Json>> completion) {
  try {
    // The mode setting is written first, then the built configuration, then its last-good copy; a
    // throw at any step restores all three files from the snapshots.
    parts_.settings.writeSetting("mode", mode);
    if (built) {
      parts_.storage.writeProtectedString(*built, parts_.locations.protectedConfigURL);
      parts_.runtime.saveLastGoodConfig();
    }
  } catch (const std::exception& e) {
    Error failure = errorFromException(e);
    parts_.log.log("native.mode.save.error: " + failure.description());
    rollBackModeChange(std::move(snapshots), previous, std::move(failure), std::move(completion));
    return;
  }
  parts_.log.log("native.mode.set: " + mode);
  finishModeChange(mode, std::move(snapshots), std::move(previous), std::move(completion));
}

void ConfigCommands::finishModeChange(const std::optional<std::string>& mode, std::shared_ptr<FileSnapshots> snapshots,
                                      std::string previous, Completion<Result<Json>> completion) {
  auto closeAndAnswer = [this](Completion<Result<Json>> completion) {
    parts_.controller.closeConnections([this, completion = std::move(completion)]() mutable {
      // The answer is the settings as read after the change, sent once connections are closed.
      std::move(completion)(parts_.settings.readSettings());
    });
  };
  // Only the global mode needs its selection synced; other modes, and no mode at all, just close
  // connections.
  if (mode != "global") {
    closeAndAnswer(std::move(completion));
    return;
  }
  // Syncs the remembered node name; a failure restores the files and the core's mode.
  parts_.nodes.syncGlobalSelectionIfNeeded(
      parts_.selection.get().name, true,
      [this, snapshots = std::move(snapshots), previous = std::move(previous), closeAndAnswer,
       completion = std::move(completion)](NodeSelection::Outcome failure) mutable {
        if (failure) {
          rollBackModeChange(std::move(snapshots), previous, std::move(*failure), std::move(completion));
          return;
        }
        closeAndAnswer(std::move(completion));
      });
}

void ConfigCommands::rollBackModeChange(std::shared_ptr<FileSnapshots> snapshots, const std::string& previous,
                                        Error failure, Completion<Result<Json>> completion) {
  parts_.scheduler.post([this, snapshots = std::move(snapshots), previous, failure = std::move(failure),
                         completion = std::move(completion)]() mutable {
    // The files are restored before the core is asked to return to the previous mode.
    snapshots->restore(parts_.log);
    // The core goes back to the mode it had; the answer waits for it.
    parts_.controller.httpJSON("PATCH", parts_.controller.url(core::kConfigsPath), core::modeBody(previous),
                               [failure = std::move(failure), completion = std::move(completion)](JsonResult) mutable {
                                 std::move(completion)(std::move(failure));
                               });
  });
}

}  // namespace omra
