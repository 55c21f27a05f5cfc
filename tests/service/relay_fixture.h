#pragma once
// The relay wired to real parts: a panel over HTTPS on loopback reached under
// the service's host names through host overrides, a plain HTTP server in the
// local controller's place (127.0.0.1 and localhost are overridden to it), the
// real transport, settings file and credential vault in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_transport.h"
#include "base/thread_pool_scheduler.h"
#include "config/subscription_address.h"
#include "controller/controller_client.h"
#include "service/request_relay.h"
#include "service/restricted_session.h"
#include "state/builtin_endpoints.h"
#include "state/constants.h"
#include "state/locations.h"
#include "state/network_trust.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"
#include "support/loopback_https_server.h"
#include "support/loopback_server.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra::test {

// One request as a server saw it.
struct SeenRequest {
  std::string server;  // "panel" or "controller"
  std::string method;
  std::string host;    // the Host header
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class RelayFixture {
 public:
  // The service's host names answered by the panel server.
  static constexpr const char* kControllerSecret = "c0ntr0ller-secret";
  static constexpr const char* kRemoteConfigHost = "omra-config.oss-cn-hongkong.aliyuncs.example";
  static constexpr const char* kPanelHosts[] = {"api.omra.example", "omra.example", "www.omra.example",
                                                "panel.omra.example", kRemoteConfigHost};

  // `overrideRemoteConfigHost` false: the remote-configuration host resolves
  // to loopback like an ordinary name instead (so its connections are refused).
  // `controllerPort`: where the local controller's requests go (0: the
  // fixture's own server).
  explicit RelayFixture(bool overrideRemoteConfigHost = true, int controllerPort = 0)
      : locations_(Locations::derive(home_.path(), home_ / "resources")),
        storage_(locations_, log, "tester"),
        trust(startingBase()),
        subscriptions(trust, storage_, log),
        settings(locations_.settingsURL, locations_.autostartEntryURL, log,
                 [] { return SettingsStore::LastSelection{}; }) {
    std::filesystem::create_directories(locations_.appSupportURL);
    std::filesystem::create_directories(locations_.configDirURL);
    settings.ensureLocalSettings();
    route(panel_.server(), "panel");
    route(controller_.server(), "controller");
    panel_.start();
    controller_.start();
    HttpTransport::Options options;
    for (const char* host : kPanelHosts) options.hostOverrides[host] = panel_.overrideTarget();
    if (!overrideRemoteConfigHost) options.hostOverrides.erase(kRemoteConfigHost);
    for (const char* host : {"127.0.0.1", "localhost"}) {
      options.hostOverrides[host] = "127.0.0.1:" + std::to_string(controllerPort ? controllerPort : controller_.port());
    }
    options.extraCertificateAuthority = testCertificateAuthority();
    // A name that the resolver answers with the loopback address, no override.
    options.resolveEntries = {"rebound.omra.example:" + std::to_string(panel_.port()) + ":127.0.0.1",
                              std::string(kRemoteConfigHost) + ":443:127.0.0.1"};
    transport_ = std::make_unique<HttpTransport>(std::move(options));
    sessions_ = std::make_unique<RestrictedSessionHolder>(*transport_);
    controllerClient_ =
        std::make_unique<ControllerClient>(transport_->sharedSession(), log, controllerBase, kControllerSecret);
    relay_ = std::make_unique<RequestRelay>(RequestRelay::Parts{*sessions_, trust, subscriptions, settings,
                                                                *controllerClient_, scheduler_, log,
                                                                [this] { return rememberedGroup; }});
  }
  ~RelayFixture() {
    transport_->shutdown(std::chrono::seconds(2));
    panel_.stop();
    controller_.stop();
  }

  // The answer of "httpRequest" with these arguments (bounded wait).
  Result<Json> callArgs(const Json& args) {
    std::promise<Result<Json>> promise;
    auto future = promise.get_future();
    relay_->httpRequest(args, [&](Result<Json> result) { promise.set_value(std::move(result)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      throw std::runtime_error("httpRequest did not answer within 30 s");
    }
    return future.get();
  }
  Result<Json> call(const Json& request) { return callArgs(Json::array({request})); }

  // What the servers answer (default: 200 "ok").
  void answerPanel(Handler handler) { set(panelHandler_, std::move(handler)); }
  void answerController(Handler handler) { set(controllerHandler_, std::move(handler)); }

  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // Waits (bounded) until a server has seen `count` requests.
  bool waitForRequests(size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
  }

  int panelPort() const { return panel_.port(); }
  void stopController() { controller_.stop(); }
  // Every log message, one per line.
  std::string logText() const {
    std::string text;
    for (const auto& message : log.messages()) text += message + "\n";
    return text;
  }
  const Locations& locations() const { return locations_; }

  TempDir home_;
  MemoryLog log;
  std::string rememberedGroup;

 private:
  static std::string startingBase() {
    applyEndpointOverrides(PlatformProfile{});
    return nativeFallbackAPIBase();
  }
  void set(Handler& slot, Handler handler) {
    std::lock_guard lock(mutex_);
    slot = std::move(handler);
  }
  void route(httplib::Server& server, std::string name) {
    auto handle = [this, name](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({name, req.method, req.get_header_value("Host"), req.target, req.body, req.headers});
        handler = name == "panel" ? panelHandler_ : controllerHandler_;
      }
      arrived_.notify_all();
      if (handler) {
        handler(req, res);
      } else {
        res.set_content("ok", "text/plain");
      }
    };
    server.set_payload_max_length(size_t{16} << 20);
    server.set_tcp_nodelay(true);
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Patch(".*", handle);
    server.Delete(".*", handle);
    server.Options(".*", handle);
  }

  Locations locations_;
  ProtectedStorage storage_;

 public:
  NetworkTrust trust;
  SubscriptionSource subscriptions;
  SettingsStore settings;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SeenRequest> seen_;
  Handler panelHandler_;
  Handler controllerHandler_;
  LoopbackHttpsServer panel_;
  LoopbackServer controller_;
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<RestrictedSessionHolder> sessions_;
  std::unique_ptr<ControllerClient> controllerClient_;
  std::unique_ptr<RequestRelay> relay_;
  // Last, so it is joined first: its tasks use everything above.
  ThreadPoolScheduler scheduler_;
};

}  // namespace omra::test
