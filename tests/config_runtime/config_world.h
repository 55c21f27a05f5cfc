#pragma once
// Every component of the subscription update and the configuration commands,
// wired as NativeBridge wires them, in a temporary home around the bundle's
// stand-in launcher and core, with an HTTPS subscription server reached as
// "api.omra.example". Virtual time for the download's waits, or real time for
// tests that run the core (whose controller waits are measured in scheduler
// time).
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/http_transport.h"
#include "base/process.h"
#include "base/thread_pool_scheduler.h"
#include "base/virtual_scheduler.h"
#include "config/config_check.h"
#include "config/config_commands.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "config/subscription_address.h"
#include "config/subscription_update.h"
#include "controller/controller_client.h"
#include "controller/node_selection.h"
#include "core/core_lifecycle.h"
#include "core/privileged_signals.h"
#include "service/restricted_session.h"
#include "state/builtin_endpoints.h"
#include "state/locations.h"
#include "state/network_trust.h"
#include "state/selection_memory.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"
#include "support/loopback_https_server.h"
#include "support/port_occupier.h"
#include "support/temp_dir.h"

namespace omra::test {

using namespace std::chrono_literals;

// A log that keeps its messages and may react to one as it is written (on the
// writer's thread, before the writer goes on).
class RecordingLog final : public WebLog {
 public:
  void appendWebLog(const Json& record) override {
    std::function<void(const std::string&)> hook;
    std::string message;
    {
      std::lock_guard lock(mutex_);
      if (record.is_object() && record.contains("message") && record["message"].is_string()) {
        message = record["message"].get<std::string>();
        messages_.push_back(message);
      }
      hook = hook_;
    }
    if (hook && !message.empty()) hook(message);
  }
  void onMessage(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The messages that start with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& m : messages())
      if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
  }
  void dump() const {
    for (const auto& m : messages()) std::cerr << "log: " << m << "\n";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::function<void(const std::string&)> hook_;
};

// The panel's subscription download: answers from a script, in order (the
// last one repeats), and remembers what it was asked.
class SubscriptionServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    httplib::Headers headers;
  };
  struct Seen {
    std::string path;
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;
  };

  SubscriptionServer() {
    https_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.path, {req.params.begin(), req.params.end()}, req.headers});
        if (script_.size() > 1) {
          answer = script_.front();
          script_.pop_front();
        } else if (!script_.empty()) {
          answer = script_.front();
        } else {
          answer.status = 404;
        }
      }
      res.status = answer.status;
      for (const auto& [name, value] : answer.headers) res.set_header(name, value);
      if (!answer.body.empty()) res.set_content(answer.body, "text/yaml; charset=utf-8");
    });
    https_.start();
  }

  void answer(std::vector<Answer> script) {
    std::lock_guard lock(mutex_);
    script_.assign(script.begin(), script.end());
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void stop() { https_.stop(); }
  std::string overrideTarget() const { return https_.overrideTarget(); }

 private:
  LoopbackHttpsServer https_;
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<Seen> seen_;
};

inline constexpr const char* kServiceSubscription = "https://api.omra.example/api/v1/client/subscribe?token=abc";

// Two subscriptions the core accepts, with different nodes.
inline const char* kSubscriptionA = R"(proxies:
  - {name: "香港 01", type: socks5, server: 127.0.0.1, port: 1080}
  - {name: "日本 02", type: socks5, server: 127.0.0.1, port: 1081}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01", "日本 02", DIRECT]}
rules:
  - MATCH,节点选择
)";
inline const char* kSubscriptionB = R"(proxies:
  - {name: "美国 03", type: socks5, server: 127.0.0.1, port: 1082}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["美国 03", DIRECT]}
rules:
  - MATCH,节点选择
)";

class ConfigWorld {
 public:
  enum class Time { Virtual, Real };

  explicit ConfigWorld(Time time)
      : virtualTime(time == Time::Virtual ? std::make_shared<VirtualScheduler>() : nullptr),
        scheduler(virtualTime ? std::shared_ptr<Scheduler>(virtualTime) : std::make_shared<ThreadPoolScheduler>(4)),
        transport({.hostOverrides = {{"api.omra.example", server.overrideTarget()}},
                   .extraCertificateAuthority = testCertificateAuthority()}),
        locations(Locations::derive(home.path(), std::filesystem::path(OMRA_BUNDLE_DIR) / "resources")),
        storage(locations, log, "tester"),
        validator(locations.appSupportURL, locations.libsURL, log),
        runtime(locations, storage, validator, log),
        settings(locations.settingsURL, locations.autostartEntryURL, log,
                 [this] {
                   auto last = selection.get();
                   return SettingsStore::LastSelection{last.group, last.name};
                 }),
        stored(locations, storage, validator, runtime, settings, log),
        privileged(locations.appSupportURL, home / "privileged", *scheduler, log),
        controller(transport.sharedSession(), log),
        core({locations.libsURL, locations.appSupportURL, locations.configYamlURL, locations.tunStopMarkerURL,
              home / "privileged", "/usr/bin/pkill", locations.oldDataFolderURL},
             {*scheduler, controller, transport.sharedSession(), privileged, runtime, stored, settings, log}),
        nodes(controller, settings, selection, log, [this](Completion<bool> done) { core.ensureMihomoRunning(std::move(done)); }),
        trust(nativeFallbackAPIBase()),
        source(trust, storage, log),
        sessions(transport),
        update({*scheduler, sessions, source, stored, validator, storage, runtime, core, nodes, settings, locations, log}),
        commands({*scheduler, update, source, stored, validator, storage, runtime, core, controller, nodes, settings,
                  selection, locations, log}) {
    applyEndpointOverrides(PlatformProfile{});
    std::filesystem::create_directories(locations.appSupportURL);
    std::filesystem::create_directories(locations.configDirURL);
    controller.setSecret(storage.controllerSecret());  // as the program does at start-up
    settings.ensureLocalSettings();
  }

  ~ConfigWorld() {
    if (runsCore_) core.stopMihomoRuntime("test-end");
    transport.shutdown(2s);
    scheduler.reset();  // pending work ends before the components go
    virtualTime.reset();
    if (::testing::Test::HasFailure()) log.dump();
  }

  // Tests that run the core: no core of an earlier test may answer for ours.
  void expectCore() {
    runsCore_ = true;
    core.killStaleMihomo();
  }

  // Runs an operation that takes a completion and waits for its answer,
  // driving virtual time when the world has it.
  template <class T, class Operation>
  T awaitValue(Operation operation, std::chrono::seconds limit = 90s) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    operation([promise](T value) { promise->set_value(std::move(value)); });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(virtualTime ? 0ms : 50ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no answer in time");
      // Virtual time: run what is due (jumping to the next timer); otherwise
      // wait briefly for the transport or a child process to answer.
      if (!virtualTime || virtualTime->runUntilIdle() == 0) future.wait_for(2ms);
    }
    return future.get();
  }
  template <class Operation>
  Result<Json> await(Operation operation, std::chrono::seconds limit = 90s) {
    return awaitValue<Result<Json>>(std::move(operation), limit);
  }

  Result<Json> updateSubscription(const Json& args) {
    return await([&](auto done) { update.updateSubscription(args, std::move(done)); });
  }
  Json getServers() {
    return awaitValue<Json>([&](auto done) { nodes.getServers(std::move(done)); });
  }
  Result<Json> controllerGet(const std::string& path) {
    return await([&](auto done) { controller.httpJSON("GET", controller.url(path), std::nullopt, std::move(done)); });
  }
  bool coreReady() {
    return awaitValue<bool>([&](auto done) { core.isControllerReady(std::move(done)); });
  }

  // The files an update may change: size and SHA-256 of their bytes, or
  // "<missing>" (short to print when a comparison fails).
  std::map<std::string, std::string> configurationFiles() const {
    std::map<std::string, std::string> out;
    for (const auto& file : {locations.protectedRawConfigURL, locations.protectedConfigURL,
                             locations.lastGoodProtectedConfigURL, locations.configYamlURL, locations.settingsURL}) {
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) {
        out[file.filename().string()] = "<missing>";
        continue;
      }
      const std::string bytes = readText(file);
      out[file.filename().string()] = std::to_string(bytes.size()) + " " + sha256Hex(bytes);
    }
    return out;
  }
  std::string decrypted(const std::filesystem::path& file) { return storage.readProtectedData(file); }

  SubscriptionServer server;
  TempDir home;
  RecordingLog log;
  std::shared_ptr<VirtualScheduler> virtualTime;
  std::shared_ptr<Scheduler> scheduler;
  HttpTransport transport;
  Locations locations;
  ProtectedStorage storage;
  ConfigValidator validator;
  RuntimeConfigFiles runtime;
  SelectionMemory selection;
  SettingsStore settings;
  StoredSubscription stored;
  PrivilegedSignals privileged;
  ControllerClient controller;
  CoreLifecycle core;
  NodeSelection nodes;
  NetworkTrust trust;
  SubscriptionSource source;
  RestrictedSessionHolder sessions;
  SubscriptionUpdate update;
  ConfigCommands commands;

 private:
  bool runsCore_ = false;
};

}  // namespace omra::test
