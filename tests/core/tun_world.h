#pragma once
// The core lifecycle and the TUN switch in virtual time: every component wired
// as NativeBridge wires them, in a temporary home whose resource folder holds
// a launcher script of the test's choosing (it plays the privileged side and
// the core by writing the markers and staying alive), the bundle's stand-in
// core for the configuration checks, and a loopback server in the place of
// the core's controller. Stray cores are not hunted (pkill is /bin/true), so
// nothing else running on this machine is touched.
#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/http_transport.h"
#include "base/process.h"
#include "base/virtual_scheduler.h"
#include "config/config_check.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "controller/controller_client.h"
#include "core/core_contract.h"
#include "core/core_lifecycle.h"
#include "core/privileged_signals.h"
#include "core/tun_mode.h"
#include "ruledata/shipped_rule_data.h"
#include "state/locations.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"
#include "support/loopback_server.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra::test {

namespace fs = std::filesystem;

// Launcher scripts ("$2" is the data directory, "$4" the runtime file). A
// launcher "runs the core" by staying alive; the fake controller answers for it.
inline constexpr const char* kLauncherStaysUp = "exec sleep 300\n";
inline constexpr const char* kLauncherEndsAtOnce = "exit 0\n";
// TUN asked for: the rights are granted (or refused) and recorded as the real
// privileged side does; without TUN it simply runs.
inline constexpr const char* kLauncherGrantsTun =
    "if grep -A1 '^tun:' \"$4\" | grep -q 'enable: true'; then\n"
    "  rm -f \"$2/.omra-tun-cancel\"; : > \"$2/.omra-tun-admin.ok\"\n"
    "fi\n"
    "exec sleep 300\n";
inline constexpr const char* kLauncherRefusesTun =
    "if grep -A1 '^tun:' \"$4\" | grep -q 'enable: true'; then\n"
    "  rm -f \"$2/.omra-tun-admin.ok\"; : > \"$2/.omra-tun-cancel\"; exit 1\n"
    "fi\n"
    "exec sleep 300\n";

inline const char* kRawSubscription = R"(proxies:
  - {name: "香港 01", type: socks5, server: 127.0.0.1, port: 1080}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01", DIRECT]}
rules:
  - MATCH,节点选择
)";

class TunWorld {
 public:
  TunWorld()
      : resources(home / "resources"),
        libs(resources / "libs" / "linux"),
        locations(Locations::derive(home.path(), resources)),
        storage(locations, log, "tester"),
        validator(locations.appSupportURL, locations.libsURL, log),
        runtime(locations, storage, validator, log),
        settings(locations.settingsURL, locations.autostartEntryURL, log, [] { return SettingsStore::LastSelection{}; }),
        stored(locations, storage, validator, runtime, settings, log),
        privileged(locations.appSupportURL, home / "privileged", scheduler, log) {
    // The bundle's core (for the checks) and rule data; the launcher is the test's.
    fs::create_directories(libs);
    const fs::path bundleLibs = fs::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux";
    for (const auto& entry : fs::directory_iterator(bundleLibs)) {
      if (entry.path().filename() != core::kLauncherExecutableName) {
        fs::create_symlink(entry.path(), libs / entry.path().filename());
      }
    }
    fs::create_directories(locations.appSupportURL);
    fs::create_directories(locations.configDirURL);
    ensureGeoDataFiles(locations.libsURL, locations.appSupportURL, log);

    server.server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.status = readiness() ? 200 : 503;
      res.set_content("{\"hello\":\"mihomo\"}", "application/json");
    });
    server.server().Get("/proxies", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"proxies":{"GLOBAL":{"type":"Selector","now":"DIRECT","all":["DIRECT"]}}})", "application/json");
    });
    server.server().Get("/configs", [this](const httplib::Request&, httplib::Response& res) {
      const auto ports = core::programProxyPorts();  // as a core reports them once they are set
      res.set_content(Json{{"port", ports.http}, {"socks-port", ports.socks}, {"tun", {{"enable", tunReported.load()}}}}
                          .dump(),
                      "application/json");
    });
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req.method + " " + req.target);
      res.status = 204;
    };
    server.server().Put("/configs", record);
    server.server().Patch("/configs", record);
    server.start();
    controller = std::make_unique<ControllerClient>(transport.sharedSession(), log, server.url());
    lifecycle = std::make_unique<CoreLifecycle>(
        CoreLifecycle::Paths{locations.libsURL, locations.appSupportURL, locations.configYamlURL,
                             locations.tunStopMarkerURL, home / "privileged", "/bin/true", locations.oldDataFolderURL},
        CoreLifecycle::Parts{scheduler, *controller, transport.sharedSession(), privileged, runtime, stored, settings,
                             log});
    tun = std::make_unique<TunMode>(TunMode::Parts{scheduler, *lifecycle, *controller, privileged, stored, runtime,
                                                   settings, locations, log, [this](Completion<> done) {
                                                     ++reapplied;
                                                     std::move(done)();
                                                   }});
  }
  ~TunWorld() {
    lifecycle->stopMihomoRuntime("test-end");
    transport.shutdown(std::chrono::seconds(2));
    if (::testing::Test::HasFailure()) {
      for (const auto& message : log.messages()) std::cerr << "log: " << message << "\n";
    }
  }

  void launcher(const std::string& body) {
    const fs::path script = libs / core::kLauncherExecutableName;
    writeText(script, "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms(0755));
  }

  // A stored subscription normalized for `tun`, the setting to match, and a
  // core started on it: whether the start succeeded.
  bool startWithTun(bool tun) {
    storage.writeProtectedString(kRawSubscription, locations.protectedRawConfigURL);
    stored.normalizeTmpYaml(tun);
    settings.writeSetting("tun", tun);
    return driveBool([&](Completion<bool> done) { lifecycle->restartMihomoSerialized("start", std::move(done)); });
  }

  // The controller answers while the launcher started last is alive.
  bool launcherAlive() const {
    auto process = lifecycle->currentProcess();
    return process && process->isRunning();
  }
  std::function<bool()> readiness = [this] { return launcherAlive(); };
  std::atomic<bool> tunReported{true};

  // Runs the operation to its answer, driving virtual time while the
  // controller's real answers come in.
  template <class T, class Operation>
  T drive(Operation operation) {
    std::mutex m;
    std::optional<T> result;
    operation([&](T value) {
      std::lock_guard lock(m);
      result = std::move(value);
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard lock(m);
        if (result) return std::move(*result);
      }
      if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("no answer");
      if (scheduler.runUntilIdle() == 0) std::this_thread::yield();
    }
  }
  bool driveBool(std::function<void(Completion<bool>)> operation) {
    return drive<bool>([&](auto done) { operation(Completion<bool>(std::move(done))); });
  }

  size_t count(const std::string& message) const {
    const auto all = log.messages();
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
  }
  size_t countPrefix(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& m : log.messages()) n += m.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  TempDir home;
  fs::path resources;
  fs::path libs;
  MemoryLog log;
  VirtualScheduler scheduler;
  HttpTransport transport;
  LoopbackServer server;
  Locations locations;
  ProtectedStorage storage;
  ConfigValidator validator;
  RuntimeConfigFiles runtime;
  SettingsStore settings;
  StoredSubscription stored;
  PrivilegedSignals privileged;
  std::unique_ptr<ControllerClient> controller;
  std::unique_ptr<CoreLifecycle> lifecycle;
  std::unique_ptr<TunMode> tun;
  std::atomic<int> reapplied{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace omra::test
