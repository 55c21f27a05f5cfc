#pragma once
// A data directory with a stored configuration, and every component the core
// lifecycle needs, wired as NativeBridge wires them, around the bundle's
// stand-in launcher and core. The core runs on the system's fixed ports.
#include <algorithm>
#include <future>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "base/http_transport.h"
#include "base/process.h"
#include "base/thread_pool_scheduler.h"
#include "config/config_check.h"
#include "config/runtime_config.h"
#include "config/stored_subscription.h"
#include "controller/controller_client.h"
#include "core/core_lifecycle.h"
#include "core/privileged_signals.h"
#include "state/locations.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra::test {

// A configuration on the fixed ports; `controller` overrides its controller address.
inline std::string fixedPortConfig(const std::string& controller = "127.0.0.1:34212") {
  return "port: 34210\nsocks-port: 34211\nexternal-controller: " + controller +
         "\nmode: rule\n"
         "proxies:\n  - {name: a, type: socks5, server: 127.0.0.1, port: 1080}\n"
         "proxy-groups:\n  - {name: SELECT, type: select, proxies: [a, DIRECT]}\n"
         "rules:\n  - MATCH,SELECT\n";
}

class CoreWorld {
 public:
  // `resources` holds the launcher and core (libs/linux); the bundle's by default.
  explicit CoreWorld(const std::filesystem::path& resources = std::filesystem::path(OMRA_BUNDLE_DIR) / "resources")
      : locations(Locations::derive(home.path(), resources)),
        storage(locations, log, "tester"),
        validator(locations.appSupportURL, locations.libsURL, log),
        runtime(locations, storage, validator, log),
        settings(locations.settingsURL, locations.autostartEntryURL, log, [] { return SettingsStore::LastSelection{}; }),
        subscription(locations, storage, validator, runtime, settings, log),
        privileged(locations.appSupportURL, home / "privileged", scheduler, log),
        controller(transport.sharedSession(), log),
        lifecycle({locations.libsURL, locations.appSupportURL, locations.configYamlURL, locations.tunStopMarkerURL,
                   home / "privileged", "/usr/bin/pkill", locations.oldDataFolderURL},
                  {scheduler, controller, transport.sharedSession(), privileged, runtime, subscription, settings,
                   log}) {
    std::filesystem::create_directories(locations.appSupportURL);
    std::filesystem::create_directories(locations.configDirURL);
    lifecycle.killStaleMihomo();  // a core left by an earlier test would answer for ours
  }
  ~CoreWorld() {
    lifecycle.stopMihomoRuntime("test-end");
    if (::testing::Test::HasFailure()) {
      for (const auto& message : log.messages()) std::cerr << "log: " << message << "\n";
    }
  }

  void storeConfig(const std::string& text) { storage.writeProtectedString(text, locations.protectedConfigURL); }

  // Calls `operation` with a completion and waits (really) for its answer.
  template <class Operation>
  bool await(Operation operation, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<bool> answer;
    auto future = answer.get_future();
    operation([&answer](bool value) { answer.set_value(value); });
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer in time");
    return future.get();
  }

  size_t count(const std::string& message) const {
    const auto all = log.messages();
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
  }
  bool loggedPrefix(const std::string& prefix) const {
    for (const auto& m : log.messages())
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }

  TempDir home;
  MemoryLog log;
  ThreadPoolScheduler scheduler{4};
  HttpTransport transport;
  Locations locations;
  ProtectedStorage storage;
  ConfigValidator validator;
  RuntimeConfigFiles runtime;
  SettingsStore settings;
  StoredSubscription subscription;
  PrivilegedSignals privileged;
  ControllerClient controller;
  CoreLifecycle lifecycle;
};

}  // namespace omra::test
