// The rule-data update against the rule-data stand-in over real HTTPS, with
// the stand-in core's real check of the new files.
#include "ruledata/rule_data_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <future>
#include <optional>

#include "base/event_loop.h"
#include "base/files.h"
#include "base/http_transport.h"
#include "base/thread_pool_scheduler.h"
#include "config/config_check.h"
#include "ruledata/shipped_rule_data.h"
#include "support/loopback_https_server.h"
#include "support/loopback_server.h"
#include "support/memory_log.h"
#include "support/ruledata_standin.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// A stored configuration whose rules need every kind of file the update brings.
const char* kStoredConfig = R"(mixed-port: 0
geodata-mode: true
rule-providers:
  cn: {type: file, behavior: domain, format: mrs, path: ./ruleset/cn.mrs}
rules:
  - RULE-SET,cn,DIRECT
  - GEOSITE,cn,DIRECT
  - GEOSITE,geolocation-!cn,DIRECT
  - GEOIP,CN,DIRECT,no-resolve
  - IP-ASN,4134,DIRECT,no-resolve
  - MATCH,DIRECT
)";

// The stand-in edition's file for a resource.
fs::path standinFile(const RuleDataResource& r) {
  // Maps a resource to the file standin_ serves for it. ASN.mmdb is served as GeoLite2-ASN.mmdb,
  // rule sets sit under ruleset, and every other resource keeps its own name.
  const auto dir = test::RuleDataStandin::dataDirectory();
  if (r.name == "ASN.mmdb") return dir / "GeoLite2-ASN.mmdb";
  if (r.isMRS) return dir / "ruleset" / r.name;
  return dir / r.name;
}
// Uses the same layout as standinFile over the shipped directory. A rollback to the shipped
// edition must leave each destination byte-equal to this file.
fs::path shippedFile(const RuleDataResource& r) {
  const auto dir = test::shippedRuleDataDirectory();
  if (r.name == "ASN.mmdb") return dir / "GeoLite2-ASN.mmdb";
  if (r.isMRS) return dir / "ruleset" / r.name;
  return dir / r.name;
}
// An unreadable file yields "<missing>" instead of throwing. A missing file therefore differs from
// any real content, although two missing files compare as equal.
std::string bytes(const fs::path& p) { return readFileBytes(p).value_or("<missing>"); }

// Members are built in declaration order. home_ and standin_ must exist before transport_ and
// validator_, which use data() and the hostOverrides, and update_ is made last in the constructor
// body.
class RuleDataUpdateTest : public ::testing::Test {
 protected:
  // The transport reaches standin_ through host overrides and trusts the test certificate
  // authority. The shipped files are installed into data() before the update is built, so every
  // test starts from the shipped edition.
  RuleDataUpdateTest()
      : transport_(HttpTransport::Options{standin_.hostOverrides(), test::testCertificateAuthority()}),
        validator_(data(), test::shippedRuleDataDirectory(), log_) {
    ensureGeoDataFiles(test::shippedRuleDataDirectory(), data(), log_);
    update_ = makeUpdate(standin_.releaseBase(), standin_.ruleSetBase());
  }

  // Builds an update against the given bases with hooks wired to the fixture's state. Validation
  // runs the real config check against kStoredConfig. Readiness reports coreRunning_. A reload
  // fails while its 1-based count is at most failingReloads_: with failingReloads_ set to 1,
  // reload 1 fails and reload 2 succeeds.
  std::unique_ptr<RuleDataUpdate> makeUpdate(const std::string& release, const std::string& ruleSet) {
    RuleDataUpdate::Hooks hooks;
    hooks.validateCurrentRuleData = [this] { validator_.validateMihomoConfig(kStoredConfig); };
    hooks.isControllerReady = [this](Completion<bool> done) { std::move(done)(coreRunning_.load()); };
    hooks.reloadOrRestart = [this](Completion<bool> done) {
      // Counts the reload before it branches, so a parked reload is counted too.
      const int n = ++reloads_;
      if (holdReload_) {
        // heldMutex_ guards heldReload_, because the test's polling lambda reads it while the hook
        // writes it.
        std::lock_guard lock(heldMutex_);
        heldReload_ = std::move(done);
        return;
      }
      std::move(done)(n > failingReloads_);
    };
    // The state file that records etags and lastModified sits inside the data directory, next to
    // the files it describes.
    return std::make_unique<RuleDataUpdate>(ruleDataResources(data(), {release, ruleSet}), data() / ".omra-rule-update.json",
                                            RuleDataUpdate::Parts{loop_, scheduler_, transport_, log_},
                                            std::move(hooks));
  }

  fs::path data() const { return home_ / "data"; }

  // Runs the loop until the completion fires, for at most 60 seconds. Without an answer it returns
  // bridgeError(-1) instead of an empty optional, so callers fail an assertion instead of
  // crashing.
  Result<Json> run(RuleDataUpdate& update) {
    std::optional<Result<Json>> result;
    update.performRuleDataUpdate([&](Result<Json> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(loop_.runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    return result ? std::move(*result) : Result<Json>(bridgeError(-1, "no answer"));
  }
  Result<Json> run() { return run(*update_); }

  // Snapshots each resource's destination bytes keyed by name, for whole-set comparisons before
  // and after a run.
  std::map<std::string, std::string> liveFiles() {
    std::map<std::string, std::string> files;
    for (const auto& r : update_->resources()) files[r.name] = bytes(r.destination);
    return files;
  }
  // Matches whole log messages only, so a message with extra text after it does not count.
  bool hasLog(const std::string& text) {
    for (const auto& m : log_.messages())
      if (m == text) return true;
    return false;
  }

  test::TempDir home_;
  test::MemoryLog log_;
  test::RuleDataStandin standin_;
  EventLoop loop_;
  ThreadPoolScheduler scheduler_;
  HttpTransport transport_;
  ConfigValidator validator_;
  std::atomic<bool> coreRunning_{false};
  std::atomic<int> reloads_{0};
  // The reload hook reads this count to fail the first reloads, as traced in makeUpdate.
  int failingReloads_ = 0;
  std::atomic<bool> holdReload_{false};
  std::mutex heldMutex_;
  Completion<bool> heldReload_;  // a reload the test answers itself
  std::unique_ptr<RuleDataUpdate> update_;
};

// The first run fetches all 19 resources with no core running, so the files are staged and nothing
// is reloaded. The second run reuses the stored validators, and every request comes back not
// modified.
TEST_F(RuleDataUpdateTest, FirstUpdateDownloadsEverythingSecondGetsNotModifiedEverywhere) {
  auto first = run();
  ASSERT_TRUE(first.ok()) << first.error().description();
  EXPECT_EQ(first.value(), (Json{{"checked", 19}, {"changed", 19}, {"failed", 0}, {"updated", true},
                                 {"recent", false}, {"reloaded", false}}));
  for (const auto& r : update_->resources()) {
    EXPECT_EQ(bytes(r.destination), bytes(standinFile(r))) << r.name;
    // Each downloaded file is owner read and write only.
    EXPECT_EQ(test::fileMode(r.destination), 0600u) << r.name;
  }
  EXPECT_TRUE(hasLog("native.rules.update.changed: 19"));
  EXPECT_TRUE(hasLog("native.rules.update.staged.nextStart"));  // no core running
  const Json state = Json::parse(bytes(data() / ".omra-rule-update.json"));
  // There is one etag and one lastModified entry per resource, so a later run can send conditional
  // requests for all 19.
  EXPECT_EQ(state["etags"].size(), 19u);
  EXPECT_EQ(state["lastModified"].size(), 19u);
  EXPECT_EQ(test::fileMode(data() / ".omra-rule-update.json"), 0600u);

  const auto before = liveFiles();
  std::map<std::string, fs::file_time_type> times;
  for (const auto& r : update_->resources()) times[r.name] = fs::last_write_time(r.destination);
  // Resetting the stats makes them count only the second run's requests.
  standin_.resetStats();
  auto second = run();
  ASSERT_TRUE(second.ok()) << second.error().description();
  EXPECT_EQ(second.value()["changed"], 0);
  EXPECT_EQ(second.value()["updated"], false);
  const Json stats = standin_.stats();
  EXPECT_EQ(stats["notModified"], 19);
  EXPECT_EQ(stats["bodies"], 0);
  EXPECT_EQ(stats["bodyBytes"], 0);
  EXPECT_EQ(liveFiles(), before);
  // Unchanged write times show the files were not rewritten, even with identical bytes.
  for (const auto& r : update_->resources()) EXPECT_EQ(fs::last_write_time(r.destination), times[r.name]) << r.name;
  EXPECT_TRUE(hasLog("native.rules.update.nochange"));
}

// A file the stand-in serves broken, in a way only the core's check sees, is
// refused by that check: every file of the run goes back to what it was.
struct BrokenDownload {
  const char* resource;
  const char* mode;
};
// Lets gtest print the resource and mode of a failing case instead of raw struct bytes.
void PrintTo(const BrokenDownload& b, std::ostream* os) { *os << b.resource << " " << b.mode; }
class RuleDataCheckRefusal : public RuleDataUpdateTest, public ::testing::WithParamInterface<BrokenDownload> {};

// Code 78 means the core's check refused the new files. Every destination must then hold the
// shipped bytes again, with no .previous backup left behind.
TEST_P(RuleDataCheckRefusal, EveryEarlierFileIsBack) {
  standin_.setFault(GetParam().resource, GetParam().mode);
  const auto shipped = liveFiles();
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 78);
  EXPECT_EQ(result.error().description(), "updated rule data failed validation");
  EXPECT_EQ(liveFiles(), shipped);
  for (const auto& r : update_->resources()) {
    EXPECT_EQ(bytes(r.destination), bytes(shippedFile(r))) << r.name;
    EXPECT_FALSE(fs::exists(r.destination.string() + ".previous")) << r.name;
  }
  EXPECT_TRUE(hasLog("native.rules.update.rollback: validation"));
  // The validators of rolled-back files are forgotten: once the stand-in is
  // mended, the next run downloads them again.
  EXPECT_TRUE(Json::parse(bytes(data() / ".omra-rule-update.json"))["etags"].empty());
  // "none" clears the fault. changed being 19 shows every file was fetched again, rolled-back ones
  // included.
  standin_.setFault(GetParam().resource, "none");
  auto mended = run();
  ASSERT_TRUE(mended.ok()) << mended.error().description();
  EXPECT_EQ(mended.value()["changed"], 19);
}

// Only GeoSite.dat, GeoIP.dat and ASN.mmdb are broken here, since they are the files the core's
// check reads.
INSTANTIATE_TEST_SUITE_P(Faults, RuleDataCheckRefusal,
                         ::testing::Values(BrokenDownload{"GeoSite.dat", "corrupt"},
                                           BrokenDownload{"GeoSite.dat", "truncate"},
                                           BrokenDownload{"GeoIP.dat", "corrupt"},
                                           BrokenDownload{"ASN.mmdb", "corrupt"},
                                           BrokenDownload{"ASN.mmdb", "truncate"}),
                         [](const auto& info) {
                           // Test names allow no dots, so {"GeoSite.dat", "corrupt"} becomes
                           // GeoSite_dat_corrupt.
                           std::string name = std::string(info.param.resource) + "_" + info.param.mode;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// The rollback target is the last successful update, not the shipped edition. The state keeps 18
// of the 19 etags.
TEST_F(RuleDataUpdateTest, AFileBrokenAfterAnUpdateGoesBackToThatUpdate) {
  ASSERT_TRUE(run().ok());
  const auto updated = liveFiles();
  standin_.setFault("GeoSite.dat", "corrupt");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 78);
  EXPECT_EQ(liveFiles(), updated);
  // Only the broken file's validators are dropped.
  const Json state = Json::parse(bytes(data() / ".omra-rule-update.json"));
  EXPECT_EQ(state["etags"].size(), 18u);
  EXPECT_FALSE(state["etags"].contains("GeoSite.dat"));
}

// A rule set is judged by the program itself (the core's check never reads
// it): a broken one counts as failed and the live file stays.
TEST_F(RuleDataUpdateTest, ABrokenRuleSetIsRefusedAndTheShippedOneStays) {
  // Both modes run on one fixture. before is re-read on each pass, so the second pass checks
  // against whatever the first pass left.
  for (const char* mode : {"corrupt", "truncate"}) {
    SCOPED_TRACE(mode);
    standin_.setFault("cn.mrs", mode);
    const fs::path cn = data() / "ruleset" / "cn.mrs";
    const std::string before = bytes(cn);
    auto result = run();
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value()["failed"], 1);
    EXPECT_TRUE(hasLog("native.rules.update.file.error: cn.mrs"));
    // 1/19 counts one failed resource out of the 19 checked.
    EXPECT_TRUE(hasLog("native.rules.update.partial: 1/19"));
    EXPECT_EQ(bytes(cn), before);
    // Not recorded as current: the next run asks for it again.
    EXPECT_FALSE(Json::parse(bytes(data() / ".omra-rule-update.json"))["etags"].contains("cn.mrs"));
  }
  // After both faulty runs, cn.mrs still equals the shipped file byte for byte.
  EXPECT_EQ(bytes(data() / "ruleset" / "cn.mrs"), bytes(test::shippedRuleDataDirectory() / "ruleset" / "cn.mrs"));
}

// With coreRunning_ set, isControllerReady answers true, so the new files are reloaded exactly
// once instead of being staged.
TEST_F(RuleDataUpdateTest, RunningCoreReloadsTheNewFiles) {
  coreRunning_ = true;
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value()["reloaded"], true);
  EXPECT_EQ(reloads_.load(), 1);
  EXPECT_TRUE(hasLog("native.rules.update.hotReload.ok"));
}

// Reload 1 fails, the files are restored, and reload 2 on the restored files succeeds. The result
// is still error 79.
TEST_F(RuleDataUpdateTest, FailedHotReloadPutsEveryFileBackAndReloadsThem) {
  coreRunning_ = true;
  failingReloads_ = 1;
  const auto shipped = liveFiles();
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 79);
  EXPECT_EQ(result.error().description(), "rule hot reload failed");
  EXPECT_EQ(liveFiles(), shipped);
  EXPECT_EQ(reloads_.load(), 2);  // the failed one, then once more on the restored files
  EXPECT_TRUE(hasLog("native.rules.update.hotReload.deferred"));
  EXPECT_TRUE(hasLog("native.rules.update.rollback: hot-reload"));
}

// Both calls are made before the loop runs. The second is refused with 76 while the first is still
// in progress, and the first still completes normally.
TEST_F(RuleDataUpdateTest, ASecondRunWhileOneIsInProgressIsRefused) {
  std::optional<Result<Json>> first, second;
  update_->performRuleDataUpdate([&](Result<Json> r) { first.emplace(std::move(r)); });
  update_->performRuleDataUpdate([&](Result<Json> r) { second.emplace(std::move(r)); });
  ASSERT_TRUE(loop_.runUntil([&] { return first && second; }, std::chrono::seconds(60)));
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error().code(), 76);
  EXPECT_EQ(second->error().description(), "rule update is already running");
  EXPECT_TRUE(first->ok());
  EXPECT_TRUE(hasLog("native.rules.update.skip.busy"));
}

// The run lasts until it answers: a second one during the core's reload of
// the new files is refused too.
TEST_F(RuleDataUpdateTest, ASecondRunDuringTheReloadIsRefused) {
  // holdReload_ parks the reload completion, so the first run stays unanswered until the test
  // answers it.
  coreRunning_ = true;
  holdReload_ = true;
  std::optional<Result<Json>> first, second;
  update_->performRuleDataUpdate([&](Result<Json> r) { first.emplace(std::move(r)); });
  auto held = [&] {
    std::lock_guard lock(heldMutex_);
    return static_cast<bool>(heldReload_);
  };
  // held reads heldReload_ under heldMutex_, because the hook sets it outside the test's own code.
  ASSERT_TRUE(loop_.runUntil(held, std::chrono::seconds(60)));
  update_->performRuleDataUpdate([&](Result<Json> r) { second.emplace(std::move(r)); });
  ASSERT_TRUE(loop_.runUntil([&] { return second.has_value(); }, std::chrono::seconds(10)));
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error().code(), 76);
  EXPECT_FALSE(first.has_value());
  {
    std::lock_guard lock(heldMutex_);
    // Calling through std::move leaves heldReload_ moved-from, and the parked run then finishes
    // with reloaded true.
    std::move(heldReload_)(true);
  }
  ASSERT_TRUE(loop_.runUntil([&] { return first.has_value(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(first->ok());
  EXPECT_EQ(first->value()["reloaded"], true);
  // Once answered, the next run may start.
  holdReload_ = false;
  EXPECT_TRUE(run().ok());
}

// unreachable shares the fixture's transport, loop and log, but points both bases at a closed
// port. Failing on all 19 resources gives code 77 and leaves the files untouched.
TEST_F(RuleDataUpdateTest, EveryResourceFailingIsAnError) {
  // Port 1 of loopback: nobody listens there.
  auto unreachable = makeUpdate("https://127.0.0.1:1/release", "https://127.0.0.1:1/rules");
  const auto shipped = liveFiles();
  auto result = run(*unreachable);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 77);
  EXPECT_EQ(result.error().description(), "rule update failed");
  EXPECT_TRUE(hasLog("native.rules.update.error: all 19"));
  EXPECT_EQ(liveFiles(), shipped);
}

// Each of the other 18 resources gets one HEAD, and the missing GeoSite.dat is fetched directly
// without one.
TEST_F(RuleDataUpdateTest, AMissingFileIsDownloadedWithoutAHead) {
  fs::remove(data() / "GeoSite.dat");
  auto result = run();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(bytes(data() / "GeoSite.dat"), bytes(test::RuleDataStandin::dataDirectory() / "GeoSite.dat"));
  EXPECT_EQ(standin_.stats()["heads"], 18);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// Rule data follows redirects, and each hop is checked where it connects: a
// hop to a loopback or private address is refused, whichever name led there.
// "mirror.test" is a host override (exempt, as the stand-ins are);
// "inner.test" resolves to 127.0.0.1 the ordinary way, as a hostile name would.
TEST(RuleDataRedirects, AHopToALocalAddressIsRefusedWhenItConnects) {
  // innerHits counts every request that reaches inner, so a value of 0 later shows that no hop
  // ever reached it.
  test::LoopbackServer inner;
  std::atomic<int> innerHits{0};
  inner.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++innerHits;
    res.set_content("local secret", "application/octet-stream");
  });
  inner.start();
  // inner.test maps to inner's loopback port through resolveEntries below, not through a host
  // override.
  const std::string innerURL = "http://inner.test:" + std::to_string(inner.port());
  test::LoopbackServer mirror;
  mirror.server().Get("/to-inner", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(innerURL + "/geoip.dat");
  });
  mirror.server().Get("/to-mirror", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://mirror.test/data");
  });
  mirror.server().Get("/data", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("rule data", "application/octet-stream");
  });
  mirror.start();

  HttpTransport::Options options;
  options.hostOverrides = {{"mirror.test", "127.0.0.1:" + std::to_string(mirror.port())}};
  options.resolveEntries = {"inner.test:" + std::to_string(inner.port()) + ":127.0.0.1"};
  HttpTransport transport(options);
  test::TempDir home;
  test::MemoryLog log;
  EventLoop loop;
  ThreadPoolScheduler scheduler;
  // This update has no resources and default hooks. Only updateRuleDataResource is called on it.
  RuleDataUpdate update({}, home / "state.json", RuleDataUpdate::Parts{loop, scheduler, transport, log}, {});

  // Waits on a promise instead of running the loop, for at most 30 seconds. Each fetch uses an
  // empty RuleDataUpdateState, so no validators are sent, and a minimum size of 1 byte.
  auto fetch = [&](const std::string& url) {
    const RuleDataResource resource{"geoip.dat", url, home / "geoip.dat", 1, false};
    std::promise<RuleDataFetchOutcome> promise;
    auto future = promise.get_future();
    update.updateRuleDataResource(resource, RuleDataUpdateState{},
                                  [&](RuleDataFetchOutcome outcome) { promise.set_value(std::move(outcome)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  };
  // The direct URL and the redirect to inner are both refused, and innerHits staying 0 shows that
  // neither reached inner.
  EXPECT_FALSE(fetch("http://mirror.test/to-inner").ok);
  EXPECT_FALSE(fetch(innerURL + "/geoip.dat").ok);
  EXPECT_EQ(innerHits.load(), 0);
  // A redirect between allowed hosts is still followed.
  EXPECT_TRUE(fetch("http://mirror.test/to-mirror").ok);
}

}  // namespace
}  // namespace omra
