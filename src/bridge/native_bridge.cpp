/*
 * Builds the whole native side and routes page calls into it. The constructor creates the members
 * in their declaration order, each handing references to members made before it to the ones after.
 * It then reads the bundle info, fills the command table and runs start-up synchronously.
 * `receive` filters each script message and passes calls to `handle`, which finds a handler by
 * name in `commands_` and answers through an `AnswerChannel` reply. `selection_`,
 * `systemProxyFlags_`, `settings_` and `networkTrust_` are shared by many components. The
 * destructor stops the transport and the proxy-switching queue before the members go away.
 */
#include "bridge/native_bridge.h"

#include "base/http_transport.h"
#include "base/text.h"
#include "base/thread_pool_scheduler.h"
#include "bridge/answer_channel.h"
#include "bridge/call_arguments.h"
#include "bridge/message_intake.h"
#include "bridge/origin_check.h"
#include "bridge/proxy_desktop.h"
#include "config/config_check.h"
#include "config/config_commands.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "config/subscription_address.h"
#include "config/subscription_normalization.h"
#include "config/subscription_update.h"
#include "core/core_lifecycle.h"
#include "core/core_version.h"
#include "controller/connectivity_probes.h"
#include "controller/controller_client.h"
#include "controller/live_stats.h"
#include "controller/node_selection.h"
#include "core/privileged_signals.h"
#include "core/tun_mode.h"
#include "logging/diagnostic_log.h"
#include "ruledata/rule_data_update.h"
#include "ruledata/shipped_rule_data.h"
#include "service/request_relay.h"
#include "service/restricted_session.h"
#include "state/builtin_endpoints.h"
#include "state/constants.h"
#include "state/file_guards.h"
#include "state/leftover_files.h"
#include "state/json_file.h"
#include "storage/legacy_config.h"
#include "storage/legacy_migrations.h"
#include "storage/protected_storage.h"
#include "sysproxy/network_service_proxies.h"
#include "sysproxy/system_proxy_requests.h"

namespace omra {

namespace {

// Fallbacks for `bootstrapPayload` when bundle-info.json lacks the key or holds a non-string
// there.
constexpr const char* kDefaultVersion = "5.3.2";
constexpr const char* kDefaultBuild = "0";

// The endpoints the profile overrides take effect for the whole process; the
// trusted API base starts as the fallback.
std::string startingAPIBase(const PlatformProfile& profile) {
  // Runs while `networkTrust_` is being initialized, so the overrides are in place before every
  // member declared after it, the transport included.
  applyEndpointOverrides(profile);
  return nativeFallbackAPIBase();
}

}  // namespace

// Members initialize in the header's declaration order, not this list's order. Every `*member_`
// passed here must be declared above the member that receives it. `alive_` gets its default
// initializer between `configCommands_` and `connectionFlows_`.
NativeBridge::NativeBridge(PlatformProfile profile, MainThread& mainThread, std::shared_ptr<Scheduler> scheduler)
    : profile_(std::move(profile)),
      locations_(Locations::derive(profile_.baseDirectories(), profile_.resources)),
      oldFolderMove_(moveOldDataFolder(locations_)),
      mainThread_(mainThread),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<ThreadPoolScheduler>()),
      log_(std::make_unique<DiagnosticLog>(locations_.logURL)),
      storage_(std::make_unique<ProtectedStorage>(locations_, *log_, currentLoginName())),
      networkTrust_(startingAPIBase(profile_)),
      settings_(locations_.settingsURL, locations_.autostartEntryURL, *log_,
                [this] {
                  // Read each time the settings ask, not at construction, so it reports the
                  // selection current at that moment.
                  auto last = selection_.get();
                  return SettingsStore::LastSelection{last.group, last.name};
                }),
      configValidator_(std::make_unique<ConfigValidator>(locations_.appSupportURL, locations_.libsURL, *log_)),
      runtimeConfig_(std::make_unique<RuntimeConfigFiles>(locations_, *storage_, *configValidator_, *log_)),
      storedSubscription_(std::make_unique<StoredSubscription>(locations_, *storage_, *configValidator_,
                                                               *runtimeConfig_, settings_, *log_)),
      privilegedSignals_(std::make_unique<PrivilegedSignals>(locations_.appSupportURL, profile_.privilegedDir,
                                                             *scheduler_, *log_)),
      transport_(std::make_unique<HttpTransport>(
          HttpTransport::Options{profile_.hostOverrides, profile_.extraCertificateAuthority})),
      controller_(std::make_unique<ControllerClient>(transport_->sharedSession(), *log_)),
      coreLifecycle_(std::make_unique<CoreLifecycle>(
          CoreLifecycle::Paths{locations_.libsURL, locations_.appSupportURL, locations_.configYamlURL,
                               locations_.tunStopMarkerURL, profile_.privilegedDir, profile_.pkillTool,
                               locations_.oldDataFolderURL},
          CoreLifecycle::Parts{*scheduler_, *controller_, transport_->sharedSession(), *privilegedSignals_,
                               *runtimeConfig_, *storedSubscription_, settings_, *log_})),
      nodeSelection_(std::make_unique<NodeSelection>(
          *controller_, settings_, selection_, *log_,
          [this](Completion<bool> done) { coreLifecycle_->ensureMihomoRunning(std::move(done)); })),
      liveStats_(std::make_unique<LiveStats>(*controller_, selection_, systemProxyFlags_, *scheduler_,
                                             profile_.latencyURL)),
      connectivityProbes_(std::make_unique<ConnectivityProbes>(
          *controller_, *transport_, selection_, *scheduler_, *log_,
          ConnectivityProbes::Targets{profile_.nodeCheckURLs, profile_.localProxyCheckURLs, httpProxyPort})),
      subscriptionSource_(std::make_unique<SubscriptionSource>(networkTrust_, *storage_, *log_)),
      networkServiceProxies_(std::make_unique<NetworkServiceProxies>(
          SystemProxyTools::fromProfile(profile_), locations_.systemProxySnapshotURL, *log_)),
      systemProxyRequests_(std::make_unique<SystemProxyRequests>(
          SystemProxyRequests::Parts{*networkServiceProxies_, systemProxyFlags_, settings_, *scheduler_, *log_},
          locations_.disconnectedMarkerURL,
          SystemProxyRequests::Hooks{[this](bool enabled) {
            // Fires when a proxy switch takes effect: the live-stats session restarts for the new
            // state, then the main thread is told.
            liveStats_->resetLiveStatsSession(enabled);
            reportConnectionState(enabled);
          }})),
      restrictedSessions_(std::make_unique<RestrictedSessionHolder>(*transport_)),
      subscriptionUpdate_(std::make_unique<SubscriptionUpdate>(SubscriptionUpdate::Parts{
          *scheduler_, *restrictedSessions_, *subscriptionSource_, *storedSubscription_, *configValidator_, *storage_,
          *runtimeConfig_, *coreLifecycle_, *nodeSelection_, settings_, locations_, *log_})),
      configCommands_(std::make_unique<ConfigCommands>(ConfigCommands::Parts{
          *scheduler_, *subscriptionUpdate_, *subscriptionSource_, *storedSubscription_, *configValidator_, *storage_,
          *runtimeConfig_, *coreLifecycle_, *controller_, *nodeSelection_, settings_, selection_, locations_, *log_})),
      connectionFlows_(std::make_unique<ConnectionFlows>(connectionSteps(), *scheduler_, mainThread, *log_)),
      answers_(std::make_shared<AnswerChannel>(mainThread)) {
  // A missing, unreadable or non-object file leaves an empty object, and every bootstrap version
  // field then takes its default.
  auto info = readJSONFile(locations_.resourcesURL / "bundle-info.json");
  bundleInfo_ = info && info->is_object() ? std::move(*info) : Json::object();
  // Handlers are registered before start-up runs, and both happen before the constructor returns.
  buildCommandTable();
  startUp();
}

// Runs before any member is destroyed, so the components are still alive while in-flight work
// drains.
NativeBridge::~NativeBridge() {
  // Background work and controller answers use the components: let them end
  // while the components still exist.
  transport_->shutdown(std::chrono::seconds(2));
  systemProxyRequests_.reset();  // finishes the queued switching, which sleeps on the scheduler
  // Drops only the bridge's own reference; a scheduler the caller passed in may outlive this. The
  // other members are then destroyed in reverse declaration order.
  scheduler_.reset();
}

WebLog& NativeBridge::log() { return *log_; }

// Delegated to the answer channel, which tracks calls handed out by `replyFor` and not yet
// answered.
size_t NativeBridge::callsInFlight() const { return answers_->callsInFlight(); }

// The controller start-up, in this order; each step handles and logs its own
// failures, and start-up never stops because of one.
void NativeBridge::startUp() {
  // Logged first, since the move itself ran in the constructor before the log existed.
  logOldFolderMove();
  for (const auto& dir : {locations_.appSupportURL, locations_.configDirURL, locations_.stateDirURL}) {
    createDataDirectory(dir);
    // Each of the three directories is created, then cleared of stale files, before anything below
    // reads or writes there.
    removeLeftoverFiles(dir);  // an interrupted earlier run's temporary files
  }
  controller_->setSecret(storage_->controllerSecret());  // the vault needs the data directory
  sanitizeLegacyLogsIfNeeded(locations_.stateDirURL, locations_.logMigrationMarkerURL);
  // Files older releases left: moved into protected storage, removed, tightened.
  LegacyMigrations migrations(locations_, *storage_, *log_);
  migrations.migrateLegacyCredentialFiles();
  storage_->removeCredentialVaultData("authorization");  // older releases kept it; the page no longer may
  migrations.migratePlaintextConfigsIfNeeded();
  migrations.migrateProtectedConfigEnvelopesIfNeeded();
  runtimeConfig_->removeRuntimeScratchConfig();
  migrations.cleanupLegacyPlaintextArtifacts();
  migrations.protectLegacySensitiveFiles();
  // Its flags are held until the end, where they decide whether to rebuild the configuration and
  // refresh the servers.
  const SettingsRepair repair = settings_.ensureLocalSettings();

  // Start-up values taken from the settings.
  const Json stored = settings_.readSettings();
  // A missing or non-string key yields an empty string. Example: no "lastSelectedProxyName"
  // restores the group with an empty name.
  auto text = [&](const char* key) {
    auto it = stored.find(key);
    return it != stored.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  selection_.set({text("lastSelectedProxyGroup"), text("lastSelectedProxyName")});
  std::error_code ec;
  // `symlink_status` makes a marker that is a symlink count even when its target is gone. Any
  // error leaves the status not-found, so the proxy flags may still be restored.
  const bool disconnected = std::filesystem::exists(std::filesystem::symlink_status(locations_.disconnectedMarkerURL, ec));
  auto proxyEnabled = stored.find("proxyEnabled");
  // Only a JSON boolean true restores the flags; the string "true" or a number does not.
  if (!disconnected && proxyEnabled != stored.end() && proxyEnabled->is_boolean() && proxyEnabled->get<bool>()) {
    systemProxyFlags_.update([](SystemProxyFlags::Value& flags) {
      flags.enabledByApp = true;
      flags.requestedEnabled = true;
    });
    liveStats_->resetLiveStatsSession(true);
  }

  subscriptionSource_->loadCachedSubscriptionURL();
  // Start-up asks the rule-data check to repair damaged files as well as missing ones.
  ensureGeoDataFiles(locations_.libsURL, locations_.appSupportURL, *log_, /*repairDamaged=*/true);
  // A rebuild is only possible when raw subscription text is on record; without it the repair flag
  // is ignored.
  if (repair.configNeedsRebuild && storedSubscription_->hasRawSubscriptionConfig()) {
    rebuildConfigurationAfterProfileChange();
  }
  if (repair.routingProfileChanged) scheduleServerRefreshAfterProfileChange();
}

void NativeBridge::logOldFolderMove() {
  const OldFolderMove& move = oldFolderMove_;
  // Nothing is logged when no old folder was found.
  if (!move.found) return;
  log_->log("native.places.move: " + std::to_string(move.moved) + " entries from " +
            locations_.oldDataFolderURL.string() + " to " + locations_.appSupportURL.string() + ", " +
            locations_.configDirURL.string() + " and " + locations_.stateDirURL.string());
  for (const auto& kept : move.kept) log_->log("native.places.move.kept: " + kept);
  if (move.oldFolderRemoved) log_->log("native.places.move.done");
}

// The stored configuration predates the current routing rules, or TUN was
// reset: build it again, and prove that the TUN-off variant is accepted too.
void NativeBridge::rebuildConfigurationAfterProfileChange() {
  try {
    // Any step here may throw; the catch below logs the message and start-up carries on.
    storedSubscription_->normalizeTmpYaml(settings_.readTunSetting());
    const std::string raw = storedSubscription_->readRawSubscriptionConfigText();
    // The raw text is normalized with `false` in the flag position and validated. A rejection
    // throws and skips the two success lines.
    configValidator_->validateMihomoConfig(
        normalizedConfigText(raw, false, std::nullopt, storedSubscription_->normalizationSettings(), *log_));
    log_->log("native.config.profile2026.tunOffPreflight.ok");
    log_->log("native.config.profile2026.migrated");
  } catch (const std::exception& e) {
    log_->log(std::string("native.config.profile2026.error: ") + e.what());
  }
}

void NativeBridge::setPageHost(std::weak_ptr<PageHost> page) { answers_->setPage(std::move(page)); }

void NativeBridge::setConnectionStateHandler(std::function<void(bool connected)> handler) {
  connectionStateHandler_ = std::move(handler);
}

// From the apply queue to the main thread; nothing once the bridge is gone.
void NativeBridge::reportConnectionState(bool connected) {
  // Weak, so a task still queued after the bridge is destroyed finds it expired and does nothing.
  std::weak_ptr<const bool> alive = alive_;
  mainThread_.post([this, alive, connected] {
    // The handler is read when the task runs on the main thread, so a handler set later is the one
    // called.
    if (!alive.expired() && connectionStateHandler_) connectionStateHandler_(connected);
  });
}

void NativeBridge::setPageReadyHandler(std::function<void()> handler) { pageReadyHandler_ = std::move(handler); }

void NativeBridge::receive(const BridgeMessage& message) {
  // The frame check comes before every other branch: untrusted messages are dropped even for
  // `nativeLog` and get no answer.
  if (!isTrustedBridgeMessage(message.frame)) {
    log_->log("native.bridge.rejected: untrusted-frame");
    return;
  }
  // An intake rejection is answered only when its body is an object with a string "id" under
  // `nativeBridge`, as `rejectedBody` gives. Otherwise it is just logged.
  if (message.rejection) {
    log_->log("native.bridge.rejected: " + *message.rejection);
    if (message.handlerName != "nativeBridge" || !message.body.is_object()) return;
    auto id = message.body.find("id");
    if (id == message.body.end() || !id->is_string()) return;
    answers_->replyFor(id->get<std::string>()).reject(bridgeError(kMessageRejectedCode, *message.rejection));
    return;
  }
  if (message.handlerName == "nativeLog") {
    log_->appendWebLog(message.body);
    return;
  }
  // Messages for any other handler name are ignored silently.
  if (message.handlerName != "nativeBridge") return;
  const Json& body = message.body;
  if (!body.is_object()) return;
  auto id = body.find("id");
  // Without a string id there is no call to answer, so the message is dropped.
  if (id == body.end() || !id->is_string()) return;
  auto name = body.find("name");
  if (name == body.end() || !name->is_string()) {  // a call all the same: it is answered
    log_->log(std::string("native.bridge.rejected: ") + kMessageWithoutName);
    answers_->replyFor(id->get<std::string>()).reject(bridgeError(kMessageRejectedCode, kMessageWithoutName));
    return;
  }
  auto args = body.find("args");
  // A missing or non-array "args" becomes an empty array, so handlers always receive an array.
  const Json arguments = args != body.end() && args->is_array() ? *args : Json::array();
  handle(name->get<std::string>(), arguments, answers_->replyFor(id->get<std::string>()));
}

void NativeBridge::handle(const std::string& name, const Json& args, CommandReply reply) {
  // Every call except these two is logged, described with the cached subscription address passed
  // along.
  if (name != "getLiveStats" && name != "makeQRCode") {
    const auto panelAddress = networkTrust_.cachedSubscriptionURL();
    log_->log("native.bridge.call: " + safeBridgeCallDescription(name, args, panelAddress));
  }
  if (connectionFlows_->shuttingDown()) {  // no command runs once termination began
    std::move(reply).reject(bridgeError(kShuttingDownCode, kShuttingDown));
    return;
  }
  // Linear scan in table order; the first exact name match handles the call.
  for (auto& [command, handler] : commands_) {
    if (command == name) {
      if (handler) {
        handler(args, std::move(reply));
      } else {
        std::move(reply).resolve(false);  // its part of the system is not built yet
      }
      return;
    }
  }
  // A name absent from the table resolves false rather than rejecting.
  std::move(reply).resolve(false);
}

void NativeBridge::buildCommandTable() {
  // Every command the page may send, in the table's order; each area fills in
  // its handlers. A name without a handler still answers false.
  for (const char* name :
       {"getBootstrap", "getAPIBase", "fetchRemoteConfig", "secureGet", "secureSet", "secureRemove", "clipboardRead",
        "clipboardWrite", "purgeLegacyWebStorage", "getConfig", "updateConfig", "updateRules", "writeConfig",
        "putConfig", "getServers", "setProxy", "startProxy", "closeProxy", "stopProxy", "getSettings", "pageReady",
        "getLiveStats", "setTun", "setAutoLaunch", "normalizeConfig", "httpRequest", "openExternal", "makeQRCode"}) {
    // Each name starts with an empty handler. Registration fills the slot in place, so this order
    // is kept and unregistered names still answer false.
    commands_.emplace_back(name, nullptr);
  }
  registerShellCommands();
  registerStorageCommands();
  registerConfigCommands();
  registerConnectionCommands();
  registerServiceCommands();
  registerDesktopCommands();
  registerTunCommands();
  registerRuleDataCommands();
}

void NativeBridge::setCommand(const std::string& name, CommandHandler handler) {
  // Replacing in place keeps a listed command at its position. Only a name not in the list is
  // appended, so no name ever appears twice.
  for (auto& [command, slot] : commands_) {
    if (command == name) {
      slot = std::move(handler);
      return;
    }
  }
  commands_.emplace_back(name, std::move(handler));
}

// Values come from the bundle info, the settings file and the cached subscription at the time of
// the call.
Json NativeBridge::bootstrapPayload() const {
  auto infoText = [&](const char* key, const char* fallback) {
    auto it = bundleInfo_.find(key);
    return it != bundleInfo_.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  return Json{
      {"api", "native-api://current"},
      {"version", infoText("CFBundleShortVersionString", kDefaultVersion)},
      {"build", infoText("CFBundleVersion", kDefaultBuild)},
      {"httpProxyPort", httpProxyPort},
      {"socks5ProxyPort", socksProxyPort},
      {"localApiPort", controllerPort},
      {"hasCachedSubscription", networkTrust_.cachedSubscriptionURL().has_value()},
      {"proxyDesktop", thisProxyDesktopName()},
      {"settings", settings_.readSettings()},
  };
}

Json NativeBridge::configPayload() const {
  // Ports and the controller address are fixed values; mode, auto-launch and the proxy flag are
  // read fresh on each call.
  Json payload{
      {"httpProxyPort", httpProxyPort},
      {"socks5ProxyPort", socksProxyPort},
      {"localApiPort", controllerPort},
      {"localApiUrl", controllerBase},
      {"platform", "darwin"},
      {"mode", settings_.readModeSetting()},
      {"autoLaunch", settings_.isAutoLaunchEnabled()},
      {"proxyEnabled", systemProxyFlags_.enabledByApp()},
  };
  // Once a core has started: its version, and the oldest release to install
  // when it is older than that.
  if (auto version = coreLifecycle_->coreVersion()) {
    payload["coreVersion"] = *version;
    // Added only when the running core's version is below the oldest supported one; the value
    // names that oldest version.
    if (core::olderThanOldestCore(*version)) payload["coreUpdateNeeded"] = std::string(core::kOldestCoreVersion);
  }
  // Whitespace is trimmed first, so a name of only spaces adds no node keys.
  const std::string name = trimWhitespaceAndNewlines(selection_.get().name);
  if (!name.empty()) {
    // The same trimmed name goes under all five keys.
    for (const char* key : {"nodeName", "proxyName", "currentProxyName", "selectedProxy", "currentNode"}) {
      payload[key] = name;
    }
  }
  return payload;
}

}  // namespace omra
