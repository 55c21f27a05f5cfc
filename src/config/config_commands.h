#pragma once
// The page's configuration commands: "updateConfig", "writeConfig" and
// "putConfig", and the live change of the core's settings, above all its
// routing mode, with the stored mode and configuration following the core
// (and put back, with the core, when that fails).
//
// Threads: every operation may be called from any thread; the core's checks
// and file writes run on the Scheduler's background threads. Each completion
// is called exactly once, on the Scheduler's threads or the HTTP transport's
// thread (or on the calling thread when the answer needs no work).
#include <memory>
#include <optional>
#include <string>

#include "base/completion.h"
#include "base/json.h"
#include "base/result.h"

namespace omra {

class ConfigValidator;
class ControllerClient;
class CoreLifecycle;
class FileSnapshots;
class NodeSelection;
class ProtectedStorage;
class RuntimeConfigFiles;
class Scheduler;
class SelectionMemory;
class SettingsStore;
class StoredSubscription;
class SubscriptionSource;
class SubscriptionUpdate;
class WebLog;
struct Locations;

// The mode a command's arguments ask for: a first argument that is text, or
// the first of the texts "mode", "routingMode", "routing_mode" of a first
// argument that is a map, that names a mode. None otherwise.
std::optional<std::string> runtimeModeFromArgs(const Json& args);

class ConfigCommands {
 public:
  struct Parts {
    Scheduler& scheduler;
    SubscriptionUpdate& update;
    SubscriptionSource& source;
    StoredSubscription& stored;
    ConfigValidator& validator;
    ProtectedStorage& storage;
    RuntimeConfigFiles& runtime;
    CoreLifecycle& core;
    ControllerClient& controller;
    NodeSelection& nodes;
    SettingsStore& settings;
    SelectionMemory& selection;
    const Locations& locations;
    WebLog& log;
  };

  explicit ConfigCommands(Parts parts);

  // "updateConfig": a map or a mode changes the running core's settings;
  // anything else downloads the subscription (SubscriptionUpdate).
  void updateConfig(const Json& args, Completion<Result<Json>> completion);

  // "writeConfig": a subscription address updates from it; a mode changes the
  // mode; a node name (text, or a map naming one) selects that node;
  // anything else is putConfig.
  void writeConfig(const Json& args, Completion<Result<Json>> completion);

  // "putConfig", also the connect flow's first step: a non-empty map or a
  // mode changes the running core's settings; otherwise the stored
  // subscription is built again for the stored TUN setting and the core
  // reloads it. Resolves true (or the settings map after a settings change);
  // rejects with the build's error, code 2 "mihomo start timeout", or code 44
  // "mihomo core is not installed" when there is no core to start.
  void putConfig(const Json& args, Completion<Result<Json>> completion);

  // Sends `patch` to the running core (PATCH /configs). A mode in it is
  // normalized and, once the core took it, stored with the configuration
  // built for it; when storing fails, or the "GLOBAL" group cannot follow
  // the last node in global mode, the files and the core's mode go back.
  // Resolves with the settings map; rejects with the build's error, code 31
  // "mihomo not running" (44 when no core is installed), the controller's
  // error or the write's error.
  void updateRuntimeConfig(Json patch, Completion<Result<Json>> completion);

 private:
  void changeRunningCore(Json patch, std::optional<std::string> mode, std::optional<std::string> built,
                         std::string previous, Completion<Result<Json>> completion);
  void storeMode(const std::string& mode, const std::optional<std::string>& built,
                 std::shared_ptr<FileSnapshots> snapshots, std::string previous,
                 Completion<Result<Json>> completion);
  void finishModeChange(const std::optional<std::string>& mode, std::shared_ptr<FileSnapshots> snapshots,
                        std::string previous, Completion<Result<Json>> completion);
  void rollBackModeChange(std::shared_ptr<FileSnapshots> snapshots, const std::string& previous, Error failure,
                          Completion<Result<Json>> completion);
  void reloadStoredSubscription(Completion<Result<Json>> completion);
  // A failed start's error: `otherwise`, or code 44 when no core is installed.
  Error startFailure(Error otherwise) const;

  Parts parts_;
};

}  // namespace omra
