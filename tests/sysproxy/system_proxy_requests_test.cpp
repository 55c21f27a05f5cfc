/*
 * Tests SystemProxyRequests, which accepts switch-on and switch-off requests, carries them out on
 * its own apply queue through NetworkServiceProxies, and records the outcome in SystemProxyFlags,
 * SettingsStore, a snapshot file and a marker file. Each test submits requests, waits for the
 * completion callback, and then checks the desktop keys, both files, the stored proxyEnabled
 * value, the log lines and the live-state hook calls. Time passes through a VirtualScheduler, so
 * waits between attempts take no real time and the requested sleeps can be compared. A test
 * changes how a tool behaves by writing a small shell script in its place and rebuilding.
 */
#include "sysproxy/system_proxy_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "base/virtual_scheduler.h"
#include "state/settings_store.h"
#include "state/system_proxy_flags.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"
#include "sysproxy/desktop_settings_home.h"
#include "sysproxy/kioslaverc_home.h"
#include "sysproxy/network_service_proxies.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// Keeps the records, and lets a test act when a given line is logged.
class WatchedLog final : public WebLog {
 public:
  // The record is stored before the watcher runs, so the action sees its own line in messages().
  // The action is moved out and cleared before the call; if it logs the same line again, it is not
  // run a second time.
  void appendWebLog(const Json& record) override {
    records_.appendWebLog(record);
    if (onLine_ && record.value("message", "") == watched_) {
      auto action = std::move(onLine_);
      onLine_ = nullptr;
      action();
    }
  }
  // Only one watcher is held at a time; a second call replaces the first.
  void whenLogged(std::string line, std::function<void()> action) {
    watched_ = std::move(line);
    onLine_ = std::move(action);
  }
  std::vector<std::string> messages() const { return records_.messages(); }
  // An exact whole-line match against the logged messages.
  bool has(const std::string& line) const {
    const auto lines = messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

 private:
  test::MemoryLog records_;
  std::string watched_;
  std::function<void()> onLine_;
};

// owner_all gives the owner read, write and execute, which the tool runner needs to start the
// script through its /bin/sh line.
void writeScript(const std::filesystem::path& path, const std::string& body) {
  test::writeText(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class SystemProxyRequestsTest : public ::testing::Test {
 protected:
  // settings_ takes log_, which is declared before it, and an empty last selection.
  SystemProxyRequestsTest()
      : desktop_(home_.path()),
        settings_(home_ / "omra-local.json", home_ / "agent.plist", log_,
                  [] { return SettingsStore::LastSelection{}; }) {}

  void SetUp() override {
    // The real tools are built first, because the active services come from proxies_. The user's
    // settings are then written and their keys kept, as the state every test compares a restore
    // against.
    build(realTools());
    services_ = proxies_->activeNetworkServices();
    if (services_.empty()) GTEST_SKIP() << "this machine has no network interface with an address";
    desktop_.setUsersOwnSettings();
    usersKeys_ = desktop_.allProxyKeys();
  }

  static SystemProxyTools realTools() {
    return {test::toolPath("networksetup"), test::toolPath("scutil"), test::toolPath("route")};
  }

  void build(SystemProxyTools tools) {
    // The old requests object is destroyed first, so none is alive while the proxies object it was
    // built on is replaced.
    requests_.reset();
    proxies_ = std::make_unique<NetworkServiceProxies>(std::move(tools), snapshotFile(), log_);
    requests_ = std::make_unique<SystemProxyRequests>(
        SystemProxyRequests::Parts{*proxies_, flags_, settings_, scheduler_, log_}, markerFile(),
        SystemProxyRequests::Hooks{[this](bool enabled) {
          // Guarded by mutex_ because the test reads the recorded states from its own thread
          // through liveStats().
          std::lock_guard lock(mutex_);
          liveStats_.push_back(enabled);
        }});
  }

  // Submits a request and waits for its completion.
  Result<bool> request(bool enabled, const std::string& reason) {
    std::promise<Result<bool>> answer;
    auto answered = answer.get_future();
    requests_->requestSystemProxy(enabled, reason, [&answer](Result<bool> result) { answer.set_value(result); });
    return answered.get();
  }

  std::filesystem::path snapshotFile() const { return home_ / ".omra-system-proxy.json"; }
  std::filesystem::path markerFile() const { return home_ / ".omra-disconnected"; }
  bool exists(const std::filesystem::path& path) const { return std::filesystem::exists(path); }
  Json storedProxyEnabled() const { return settings_.readSettings()["proxyEnabled"]; }
  std::vector<bool> liveStats() {
    std::lock_guard lock(mutex_);
    return liveStats_;
  }
  // The settings file cannot be replaced (a directory is in its way; the
  // tests may run as root, where permissions would not stop a write).
  void makeSettingsUnwritable() {
    // The file is removed first, because create_directory does not replace an existing file.
    std::filesystem::remove(home_ / "omra-local.json");
    std::filesystem::create_directory(home_ / "omra-local.json");
  }
  void expectOwnSettingsInUse() {
    EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'manual'");
    EXPECT_EQ(desktop_.get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
    EXPECT_EQ(desktop_.get("org.gnome.system.proxy.https", "port"), "34210");
    EXPECT_EQ(desktop_.get("org.gnome.system.proxy.socks", "port"), "34211");
  }

  test::TempDir home_;
  test::DesktopSettingsHome desktop_;
  // Declared before settings_, because settings_ is built with it.
  WatchedLog log_;
  VirtualScheduler scheduler_;
  SystemProxyFlags flags_;
  SettingsStore settings_;
  std::unique_ptr<NetworkServiceProxies> proxies_;
  std::unique_ptr<SystemProxyRequests> requests_;
  std::vector<std::string> services_;
  std::map<std::string, std::string> usersKeys_;
  // Guards liveStats_, which the hook fills while the test reads it.
  std::mutex mutex_;
  std::vector<bool> liveStats_;
};

// A switch-on followed by a switch-off. Each request raises the revision by one, so the switch-on
// is revision 1 and the switch-off revision 2.
TEST_F(SystemProxyRequestsTest, SwitchOnThenOffRecordsEachStepAndGivesTheDesktopBack) {
  const auto on = request(true, "startProxy.confirm");
  ASSERT_TRUE(on.ok()) << on.error().description();
  EXPECT_TRUE(on.value());
  expectOwnSettingsInUse();
  EXPECT_TRUE(exists(snapshotFile()));
  EXPECT_FALSE(exists(markerFile()));
  EXPECT_EQ(storedProxyEnabled(), true);
  EXPECT_TRUE(requests_->isSystemProxyDesired());
  EXPECT_TRUE(requests_->isSystemProxyRequestCurrent(true, 1));
  EXPECT_TRUE(log_.has("native.systemProxy.effective: true"));
  EXPECT_TRUE(log_.has("native.systemProxy.applied: startProxy.confirm enabled=true revision=1"));
  EXPECT_TRUE(scheduler_.sleepsRequested().empty());  // the desktop took the change at once

  const auto off = request(false, "stopProxy");
  ASSERT_TRUE(off.ok()) << off.error().description();
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  EXPECT_FALSE(exists(snapshotFile()));
  // After the switch-off, the snapshot is gone and the marker is in place.
  EXPECT_TRUE(exists(markerFile()));
  EXPECT_EQ(storedProxyEnabled(), false);
  EXPECT_FALSE(requests_->isSystemProxyDesired());
  EXPECT_EQ(requests_->systemProxyRevision(), 2);
  EXPECT_TRUE(log_.has("native.systemProxy.applied: stopProxy enabled=false revision=2"));
  // The hook is called once for each state that took effect: true, then false.
  EXPECT_EQ(liveStats(), (std::vector<bool>{true, false}));
}

TEST_F(SystemProxyRequestsTest, ASwitchOnSupersededBeforeItStartsIsSkipped) {
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // The queue is held until the gate opens. The shared_future is copied into the task, so it stays
  // valid after this statement.
  requests_->runOnApplyQueue([opened] { opened.wait(); });  // hold the queue

  std::vector<Result<bool>> results;
  std::mutex resultsMutex;
  auto record = [&](Result<bool> result) {
    std::lock_guard lock(resultsMutex);
    results.push_back(std::move(result));
  };
  requests_->requestSystemProxy(true, "startProxy.confirm", record);
  EXPECT_FALSE(exists(markerFile()));
  requests_->requestSystemProxy(false, "stopProxy", record);
  // The switch-off creates the marker when it is submitted, before its queued work runs.
  EXPECT_TRUE(exists(markerFile()));  // made at once by the switch-off request
  gate.set_value();
  // An empty task is queued and awaited, so both held requests have been handled by the time this
  // returns.
  requests_->runOnApplyQueueAndWait([] {});

  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0].ok());
  // The switch-on was overtaken before it started, so it ends with code 50 and never touches the
  // desktop.
  EXPECT_EQ(results[0].error(), bridgeError(50, "system proxy request was superseded"));
  EXPECT_TRUE(log_.has("native.systemProxy.skip: startProxy.confirm enabled=true revision=1"));
  ASSERT_TRUE(results[1].ok());
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  EXPECT_FALSE(log_.has("native.systemProxy.effective: true"));  // the switch-on never ran
}

TEST_F(SystemProxyRequestsTest, ARequestArrivingWhileTheWorkRunsEndsItWith51) {
  // When the first service logs its enable line, a switch-off is submitted while the switch-on is
  // still working. The switch-on must then end with code 51.
  log_.whenLogged("native.networksetup.enable: " + services_.front() + "=true",
                  [this] { requests_->requestSystemProxy(false, "stopProxy", [](Result<bool>) {}); });
  const auto on = request(true, "startProxy.confirm");
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), bridgeError(51, "system proxy state changed while applying"));
  EXPECT_FALSE(log_.has("native.systemProxy.applied: startProxy.confirm enabled=true revision=1"));
  // Waits for the queued switch-off, which sets the end state.
  requests_->runOnApplyQueueAndWait([] {});
  // The newer switch-off decided the end state.
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  EXPECT_TRUE(exists(markerFile()));
  EXPECT_FALSE(requests_->isSystemProxyDesired());
}

TEST_F(SystemProxyRequestsTest, AFailedVerificationRetriesOnceAfterHalfASecondThenRestores) {
  // The desktop takes the settings but keeps reporting no SOCKS proxy in use.
  writeScript(home_ / "scutil",
              "printf '<dictionary> {\\n  HTTPEnable : 1\\n  HTTPPort : 34210\\n  HTTPProxy : 127.0.0.1\\n"
              "  HTTPSEnable : 1\\n  HTTPSPort : 34210\\n  HTTPSProxy : 127.0.0.1\\n  SOCKSEnable : 0\\n}\\n'\n");
  auto tools = realTools();
  tools.scutil = home_ / "scutil";
  build(tools);

  const auto on = request(true, "startProxy.confirm");
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), bridgeError(52, "SYSTEM_PROXY_NOT_EFFECTIVE"));

  // Traced: 7 checks 250 ms apart, one 500 ms wait before the single retry, then 7 more 250 ms
  // apart. That is 15 sleeps and 4 seconds of virtual time.
  std::vector<Scheduler::Duration> expected(7, 250ms);
  expected.push_back(500ms);
  expected.insert(expected.end(), 7, 250ms);
  EXPECT_EQ(scheduler_.sleepsRequested(), expected);

  const auto lines = log_.messages();
  // A missing line gives lines.size(), so an order check involving an absent line fails rather
  // than passing by chance.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const std::string service = services_.front();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "native.networksetup.enable: " + service + "=true"), 2);
  EXPECT_LT(at("native.systemProxy.effective.retry"), at("native.systemProxy.effective: false"));
  EXPECT_LT(at("native.systemProxy.effective: false"), at("native.networksetup.restore: " + service + "=true"));
  EXPECT_LT(at("native.networksetup.restore: " + service + "=true"),
            at("native.systemProxy.error: startProxy.confirm enabled=true revision=1"));
  // Checks that the error line is present at all, which the order checks alone do not ensure.
  EXPECT_LT(at("native.systemProxy.error: startProxy.confirm enabled=true revision=1"), std::ssize(lines));

  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  // The snapshot is kept after the failed switch-on.
  EXPECT_TRUE(exists(snapshotFile()));  // kept: it still holds the user's settings
  EXPECT_FALSE(requests_->isSystemProxyDesired());
  // The switch-on never took effect, so the hook is never called.
  EXPECT_TRUE(liveStats().empty());
}

// The settings cannot be saved, so the switch-on ends with code 53. The desktop is left as the
// user had it, no snapshot is written and the marker stays.
TEST_F(SystemProxyRequestsTest, UnwritableSettingsEndASwitchOnWith53AndLeaveTheMarker) {
  makeSettingsUnwritable();
  const auto on = request(true, "startProxy.confirm");
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), bridgeError(53, "failed to save system proxy state"));
  EXPECT_TRUE(exists(markerFile()));
  EXPECT_FALSE(exists(snapshotFile()));
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  EXPECT_FALSE(requests_->isSystemProxyDesired());
}

// A second switch-on that cannot be saved gives the user's settings back. The hook then reports
// false after the earlier true.
TEST_F(SystemProxyRequestsTest, AReconnectThatCannotBeRecordedHandsTheDesktopBackForGood) {
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  makeSettingsUnwritable();
  const auto again = request(true, "startProxy.confirm");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), 53);
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  // The user's settings are back, so the program no longer owns the proxy:
  // the next connect captures them again and a disconnect restores them.
  EXPECT_FALSE(requests_->isSystemProxyDesired());
  EXPECT_EQ(liveStats(), (std::vector<bool>{true, false}));

  // The directory in the way is empty, so remove deletes it and the settings can be written again.
  std::filesystem::remove(home_ / "omra-local.json");
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  expectOwnSettingsInUse();
  ASSERT_TRUE(request(false, "stopProxy").ok());
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
}

// With read-only settings, a switch-off still succeeds and restores the desktop, and it logs that
// it did so without saving.
TEST_F(SystemProxyRequestsTest, UnwritableSettingsStillLetTheUserDisconnect) {
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  makeSettingsUnwritable();
  const auto off = request(false, "stopProxy");
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(log_.has("native.systemProxy.disconnectedWithReadOnlySettings"));
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  EXPECT_TRUE(exists(markerFile()));
  EXPECT_FALSE(exists(snapshotFile()));
  EXPECT_FALSE(requests_->isSystemProxyDesired());
  EXPECT_EQ(liveStats(), (std::vector<bool>{true, false}));
}

// An authenticated proxy stops the capture, so the switch-on ends with 52. No key changes and no
// snapshot file is written.
TEST_F(SystemProxyRequestsTest, ProxiesWithCredentialsAreNotTakenOver) {
  desktop_.set("org.gnome.system.proxy.http", "use-authentication", "true");
  const auto keys = desktop_.allProxyKeys();
  const auto on = request(true, "startProxy.confirm");
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), bridgeError(52, "SYSTEM_PROXY_NOT_EFFECTIVE"));
  EXPECT_TRUE(log_.has("native.networksetup.snapshot.error"));
  EXPECT_EQ(desktop_.allProxyKeys(), keys);
  EXPECT_FALSE(exists(snapshotFile()));
}

TEST_F(SystemProxyRequestsTest, NoActiveServiceAndNoSnapshotMeansNoSwitchOn) {
  // A machine without any network: only the listing headers, no default route.
  writeScript(home_ / "networksetup",
              "case \"$1\" in -listallnetworkservices|-listnetworkserviceorder)\n"
              "  echo 'An asterisk (*) denotes that a network service is disabled.'; exit 0;;\nesac\nexit 1\n");
  writeScript(home_ / "route", "echo 'route: writing to routing socket: not in table' >&2\nexit 1\n");
  build({home_ / "networksetup", test::toolPath("scutil"), home_ / "route"});
  const auto on = request(true, "startProxy.confirm");
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), bridgeError(52, "SYSTEM_PROXY_NOT_EFFECTIVE"));
  EXPECT_TRUE(log_.has("native.networksetup.activeService.notFound"));
  EXPECT_TRUE(log_.has("native.networksetup.noActiveServices"));
}

TEST_F(SystemProxyRequestsTest, SafeSwitchOffTouchesOnlyTheProgramsOwnListeners) {
  desktop_.set(test::kProxySchema, "mode", "'manual'");
  desktop_.set("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
  desktop_.set("org.gnome.system.proxy.http", "port", "8080");
  desktop_.set("org.gnome.system.proxy.https", "host", "'LOCALHOST'");
  desktop_.set("org.gnome.system.proxy.https", "port", "34210");
  bool ok = false;
  // The call runs on the apply queue, and the test waits for it.
  requests_->runOnApplyQueueAndWait([&] { ok = requests_->safelyDisableOwnedProxy(services_); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'manual'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.https", "host"), "''");
}

TEST_F(SystemProxyRequestsTest, AFailedRestoreFallsBackToSwitchingOffTheOwnSettings) {
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  // A capture the tools refuse to put back (the port is out of range).
  auto snapshots = *proxies_->loadSystemProxySnapshots();
  // Port 70000 is out of range, so the tools refuse to put this web endpoint back.
  snapshots.front().web = {false, "proxy.corp.example", 70000, false};
  ASSERT_TRUE(proxies_->saveSystemProxySnapshots(snapshots));

  const auto off = request(false, "stopProxy");
  ASSERT_TRUE(off.ok());
  // The restore reports false. The switch-off still succeeds, and all three kinds end off in the
  // effective values.
  EXPECT_TRUE(log_.has("native.networksetup.restore: " + services_.front() + "=false"));
  const auto values = proxies_->effectiveSystemProxyValues();
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at("HTTPEnable"), "0");
  EXPECT_EQ(values->at("HTTPSEnable"), "0");
  EXPECT_EQ(values->at("SOCKSEnable"), "0");
  EXPECT_FALSE(requests_->isSystemProxyDesired());
}

TEST_F(SystemProxyRequestsTest, ASwitchOffCutShortIsFinishedAtTheNextStart) {
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  // The process was killed once the switch-off request had made the marker,
  // before its work ran: the next start does not want the proxy.
  SystemProxyFlags restarted;
  // A new requests object with fresh flags and no hooks, on the same snapshot and marker files, as
  // after a restart. It starts out not wanting the proxy.
  SystemProxyRequests next({*proxies_, restarted, settings_, scheduler_, log_}, markerFile());
  bool restored = false;
  // Runs on the new object's apply queue and waits for the result.
  next.runOnApplyQueueAndWait([&] { restored = next.restoreAfterInterruptedSwitch(); });
  EXPECT_TRUE(restored);
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
  EXPECT_FALSE(exists(snapshotFile()));
  EXPECT_TRUE(log_.has("native.systemProxy.interruptedSwitch.restore: true"));

  // Nothing left to do the time after.
  next.runOnApplyQueueAndWait([&] { restored = next.restoreAfterInterruptedSwitch(); });
  EXPECT_FALSE(restored);
}

TEST_F(SystemProxyRequestsTest, AKeptSnapshotNeverOverwritesTheUsersLaterSettings) {
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  const std::string kept = test::readText(snapshotFile());
  ASSERT_TRUE(request(false, "stopProxy").ok());
  // A snapshot left behind, and the user has changed their settings since.
  test::writeText(snapshotFile(), kept);
  desktop_.set("org.gnome.system.proxy.http", "host", "'new.corp.example'");
  const auto keys = desktop_.allProxyKeys();
  bool restored = true;
  requests_->runOnApplyQueueAndWait([&] { restored = requests_->restoreAfterInterruptedSwitch(); });
  EXPECT_FALSE(restored);
  EXPECT_EQ(desktop_.allProxyKeys(), keys);
}

// On KDE Plasma the same requests switch kioslaverc with GSettings.
TEST_F(SystemProxyRequestsTest, OnPlasmaBothStoresSwitchAndComeBackByteForByteAlsoAfterACutShortSwitchOff) {
  // The skip is in the body, so the fixture's SetUp has already run with the real tools.
  if (!test::KioslavercHome::toolInstalled()) GTEST_SKIP() << "kwriteconfig5 is not installed";
  // Constructing it names the desktop KDE 5 before any request runs, so the requests write
  // kioslaverc as well as GSettings.
  test::KioslavercHome kio(desktop_);
  kio.setUsersOwnSettings();
  const std::string usersFile = kio.bytes();

  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  expectOwnSettingsInUse();
  kio.expectProgramsSettings();
  ASSERT_TRUE(request(false, "stopProxy").ok());
  EXPECT_EQ(kio.bytes(), usersFile);
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);

  // Switched on again, and killed before the switch-off ran: the next start gives both back.
  ASSERT_TRUE(request(true, "startProxy.confirm").ok());
  kio.expectProgramsSettings();
  SystemProxyFlags restarted;
  // A restart while switched on. The new object, with fresh flags, must give both stores back,
  // with kioslaverc byte for byte.
  SystemProxyRequests next({*proxies_, restarted, settings_, scheduler_, log_}, markerFile());
  bool restored = false;
  next.runOnApplyQueueAndWait([&] { restored = next.restoreAfterInterruptedSwitch(); });
  EXPECT_TRUE(restored);
  EXPECT_EQ(kio.bytes(), usersFile);
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys_);
}

}  // namespace
}  // namespace omra
