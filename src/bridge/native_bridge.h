#pragma once
// NativeBridge: the one object that owns the native side. It owns one component
// per responsibility, wires them together, takes the page's messages, checks
// where they come from, dispatches them by command name and answers each call
// exactly once on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "bridge/bridge_message.h"
#include "bridge/command_reply.h"
#include "bridge/page_host.h"
#include "controller/connection_flows.h"
#include "state/locations.h"
#include "state/network_trust.h"
#include "state/old_folder_move.h"
#include "state/platform_profile.h"
#include "state/selection_memory.h"
#include "state/settings_store.h"
#include "state/system_proxy_flags.h"

namespace omra {

class AnswerChannel;
class DiagnosticLog;
class ProtectedStorage;
class ConfigValidator;
class RuntimeConfigFiles;
class StoredSubscription;
class PrivilegedSignals;
class HttpTransport;
class ControllerClient;
class CoreLifecycle;
class NodeSelection;
class LiveStats;
class ConnectivityProbes;
class SubscriptionSource;
class NetworkServiceProxies;
class SystemProxyRequests;
class RestrictedSessionHolder;
class SubscriptionUpdate;
class ConfigCommands;
class RequestRelay;
class TunMode;
class RuleDataUpdate;
class DesktopServices;

class NativeBridge {
 public:
  using CommandHandler = std::function<void(const Json& args, CommandReply reply)>;

  // Runs the controller start-up to completion on the calling (main) thread.
  // `scheduler` defaults to a real thread pool.
  NativeBridge(PlatformProfile profile, MainThread& mainThread, std::shared_ptr<Scheduler> scheduler = nullptr);
  ~NativeBridge();
  NativeBridge(const NativeBridge&) = delete;
  NativeBridge& operator=(const NativeBridge&) = delete;

  // The script-message callback. Main thread.
  void receive(const BridgeMessage& message);

  // Where answers go; answers are dropped while there is no page.
  void setPageHost(std::weak_ptr<PageHost> page);
  // The clipboard and the web view's storage (the window); none without a window.
  void setDesktopServices(std::weak_ptr<DesktopServices> services);
  // Called on the main thread whenever a request has switched the desktop's
  // proxy: whether the program now has it on (the status item shows it).
  void setConnectionStateHandler(std::function<void(bool connected)> handler);
  // Called on every "pageReady" (main thread).
  void setPageReadyHandler(std::function<void()> handler);

  // The dispatcher: the first command of the table with this exact name wins;
  // an unknown name resolves false.
  void handle(const std::string& name, const Json& args, CommandReply reply);

  // Once start-up is done (after the window is up, in the app): walks the
  // last connection's road again when the user was connected.
  void restoreProxyIfNeeded();
  // Steps run when the process ends.
  void shutdown();

  // Calls received but not yet answered in the page.
  size_t callsInFlight() const;

  const PlatformProfile& profile() const { return profile_; }
  const Locations& locations() const { return locations_; }
  WebLog& log();
  SettingsStore& settings() { return settings_; }
  ProtectedStorage& storage() { return *storage_; }
  ConfigValidator& configValidator() { return *configValidator_; }
  RuntimeConfigFiles& runtimeConfig() { return *runtimeConfig_; }
  StoredSubscription& storedSubscription() { return *storedSubscription_; }
  ControllerClient& controller() { return *controller_; }
  CoreLifecycle& coreLifecycle() { return *coreLifecycle_; }
  NodeSelection& nodeSelection() { return *nodeSelection_; }
  LiveStats& liveStats() { return *liveStats_; }
  ConnectivityProbes& connectivityProbes() { return *connectivityProbes_; }
  SubscriptionSource& subscriptionSource() { return *subscriptionSource_; }
  RestrictedSessionHolder& restrictedSessions() { return *restrictedSessions_; }
  // The configuration commands; the connect flow calls putConfig.
  ConfigCommands& configCommands() { return *configCommands_; }
  NetworkTrust& networkTrust() { return networkTrust_; }
  HttpTransport& transport() { return *transport_; }
  NetworkServiceProxies& networkServiceProxies() { return *networkServiceProxies_; }
  SystemProxyRequests& systemProxy() { return *systemProxyRequests_; }
  SystemProxyFlags& systemProxyFlags() { return systemProxyFlags_; }
  // The sessions of every request sent on the service's behalf (no redirects,
  // no cookies, local addresses refused at connect time).
  Scheduler& scheduler() { return *scheduler_; }

  Json bootstrapPayload() const;
  Json configPayload() const;

 private:
  void buildCommandTable();
  // Sets the handler of a command of the table (adds it at the end when new).
  void setCommand(const std::string& name, CommandHandler handler);
  // Each area of the system fills in its commands, in a file of its own.
  void registerShellCommands();
  void registerStorageCommands();
  void registerConfigCommands();
  void registerConnectionCommands();
  void registerServiceCommands();
  void registerDesktopCommands();
  void registerTunCommands();
  void registerRuleDataCommands();

  // The steps the connection roads drive, over the components.
  ConnectionFlows::Steps connectionSteps();
  void startUp();
  void rebuildConfigurationAfterProfileChange();
  // One second after start, on the main thread: the subscription on record is
  // downloaded again for the new routing profile.
  void scheduleServerRefreshAfterProfileChange();
  void reportConnectionState(bool connected);
  void logOldFolderMove();

  PlatformProfile profile_;
  Locations locations_;
  // Done before any component touches a file; logged once the log is there.
  OldFolderMove oldFolderMove_;
  MainThread& mainThread_;
  std::shared_ptr<Scheduler> scheduler_;
  std::unique_ptr<DiagnosticLog> log_;
  std::unique_ptr<ProtectedStorage> storage_;
  SelectionMemory selection_;
  SystemProxyFlags systemProxyFlags_;
  NetworkTrust networkTrust_;
  SettingsStore settings_;
  std::unique_ptr<ConfigValidator> configValidator_;
  std::unique_ptr<RuntimeConfigFiles> runtimeConfig_;
  std::unique_ptr<StoredSubscription> storedSubscription_;
  std::unique_ptr<PrivilegedSignals> privilegedSignals_;
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<ControllerClient> controller_;
  std::unique_ptr<CoreLifecycle> coreLifecycle_;
  std::unique_ptr<NodeSelection> nodeSelection_;
  std::unique_ptr<LiveStats> liveStats_;
  std::unique_ptr<ConnectivityProbes> connectivityProbes_;
  std::unique_ptr<SubscriptionSource> subscriptionSource_;
  std::unique_ptr<NetworkServiceProxies> networkServiceProxies_;
  std::unique_ptr<SystemProxyRequests> systemProxyRequests_;
  std::unique_ptr<RestrictedSessionHolder> restrictedSessions_;
  std::unique_ptr<SubscriptionUpdate> subscriptionUpdate_;
  std::unique_ptr<ConfigCommands> configCommands_;
  // Expires with the bridge: delayed work holds it weakly.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  std::unique_ptr<ConnectionFlows> connectionFlows_;
  std::unique_ptr<RequestRelay> relay_;  // made with the service commands
  std::unique_ptr<TunMode> tunMode_;     // made with the TUN command
  std::unique_ptr<RuleDataUpdate> ruleDataUpdate_;  // made with the rule-data commands
  Json bundleInfo_;

  std::shared_ptr<AnswerChannel> answers_;
  std::vector<std::pair<std::string, CommandHandler>> commands_;
  std::function<void()> pageReadyHandler_;
  std::weak_ptr<DesktopServices> desktopServices_;
  std::function<void(bool)> connectionStateHandler_;
};

}  // namespace omra
