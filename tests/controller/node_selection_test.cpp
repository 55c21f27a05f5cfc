// Node list and selection against the stand-in core as a real process, over
// the real HTTP transport, with the settings file in a temporary home.
#include "controller/node_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "base/http_transport.h"
#include "controller/controller_client.h"
#include "core/standin_helpers.h"
#include "state/json_file.h"
#include "state/selection_memory.h"
#include "state/settings_store.h"
#include "support/loopback_server.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a completion's value.
template <class T>
struct Waiter {
  // The lambda captures this, so the Waiter must outlive the call; each helper ensures this by
  // blocking in get() before returning.
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  Completion<T> completion() {
    return [this](T value) { promise.set_value(std::move(value)); };
  }
  // The bounded wait turns a completion that never runs into an exception instead of a hung test.
  T get() {
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no completion within 20 s");
    return future.get();
  }
};

// Counterpart of Waiter for completions without a value. wait reports a timeout as false, so the
// caller's ASSERT fails.
struct Done {
  std::promise<void> promise;
  std::future<void> future = promise.get_future();
  Completion<> completion() {
    return [this] { promise.set_value(); };
  }
  bool wait() { return future.wait_for(20s) == std::future_status::ready; }
};

// Configuration the core runs. No group is named SELECT. 欧姆加速 mixes a nested selector, a node, an
// automatic group and DIRECT. 信息 lists only an informational direct entry, so the listing must
// fill it with real nodes.
const char* kConfig = R"(mode: rule
proxies:
  - {name: "HK 1", type: http, server: 127.0.0.1, port: 9}
  - {name: "HK 2", type: socks5, server: 127.0.0.1, port: 9}
  - {name: "JP 1", type: http, server: 127.0.0.1, port: 9}
  - {name: "剩余流量：100G", type: direct}
proxy-groups:
  - {name: 欧姆加速, type: select, proxies: [香港, "JP 1", 自动选择, DIRECT]}
  - {name: 香港, type: select, proxies: ["HK 1", "HK 2"]}
  - {name: 自动选择, type: url-test, proxies: ["HK 1", "JP 1"]}
  - {name: 信息, type: select, proxies: ["剩余流量：100G"]}
rules:
  - MATCH,欧姆加速
)";

bool contains(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}
bool anyStartsWith(const std::vector<std::string>& messages, const std::string& prefix) {
  return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// Each test gets a fresh home, log and core. Members initialize in declaration order, so
// controller_ reads core_.ports() before SetUp starts the core, and selection_ exists before
// settings_ keeps a callback reading it.
class NodeSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.write(config());
    core_.start();
  }
  // SetUp runs after construction, so this virtual call reaches a subclass's override.
  virtual const char* config() const { return kConfig; }

  // The member the core has pinned in an automatic group ("" when none).
  std::string fixedOf(const std::string& group) const {
    // value gives "?" only when the key is missing, so "" here is what the core reports for an
    // unpinned group.
    return core_.getJson("/proxies/" + percentEncodePathComponent(group)).value("fixed", "?");
  }

  // The member the core has selected in `group`.
  std::string nowOf(const std::string& group) const {
    const Json item = core_.getJson("/proxies/" + percentEncodePathComponent(group));
    // Falls back to "?" when the answer is not an object or has no current member, which fails any
    // comparison against a real name.
    return item.is_object() && item.contains("now") ? item["now"].get<std::string>() : std::string("?");
  }

  // These helpers block on the asynchronous calls, so each test reads as sequential steps.
  Json getServers() {
    Waiter<Json> result;
    nodes_.getServers(result.completion());
    return result.get();
  }
  Result<Json> setProxy(const Json& args) {
    Waiter<Result<Json>> result;
    nodes_.setProxy(args, result.completion());
    return result.get();
  }

  // Null when the file is absent or unreadable.
  Json storedSettings() const { return readJSONFile(settingsFile_).value_or(Json()); }

  test::TempDir home_;
  std::filesystem::path settingsFile_ = home_ / "omra-local.json";
  test::MemoryLog log_;
  SelectionMemory selection_;
  SettingsStore settings_{settingsFile_, home_ / "omra.desktop", log_, [this] {
                            auto last = selection_.get();
                            return SettingsStore::LastSelection{last.group, last.name};
                          }};
  HttpTransport transport_;
  test::RunningCore core_;
  ControllerClient controller_{transport_.sharedSession(), log_,
                               "http://127.0.0.1:" + std::to_string(core_.ports().controller)};
  std::atomic<bool> coreAvailable_{true};
  std::atomic<int> ensureCalls_{0};
  // Counts its calls and answers with coreAvailable_, which tests clear to take the path where no
  // core can run.
  NodeSelection nodes_{controller_, settings_, selection_, log_, [this](Completion<bool> done) {
                         ++ensureCalls_;
                         std::move(done)(coreAvailable_.load());
                       }};
};

// Traced: 欧姆加速 keeps 香港 and JP 1, and its current 香港 survives. 信息 gets JP 1, the one leaf listed
// directly by 欧姆加速, then HK 1 and HK 2 in name order; the direct entry is no leaf. selectors=5
// counts 香港, 欧姆加速, 信息, GLOBAL and SELECT, with 自动选择 gone.
TEST_F(NodeSelectionTest, GetServersPresentsTheCoresMapWithoutHiddenEntries) {
  const Json servers = getServers();
  ASSERT_TRUE(servers.is_object()) << servers;
  EXPECT_EQ(ensureCalls_, 1);
  for (const char* gone : {"DIRECT", "REJECT", "自动选择", "剩余流量：100G"}) EXPECT_FALSE(servers.contains(gone)) << gone;
  for (const char* kept : {"HK 1", "HK 2", "JP 1", "香港", "欧姆加速", "信息", "GLOBAL", "PASS"}) {
    EXPECT_TRUE(servers.contains(kept)) << kept;
  }
  EXPECT_EQ(servers["欧姆加速"]["all"], Json({"香港", "JP 1"}));
  EXPECT_EQ(servers["欧姆加速"]["now"], "香港");  // was 香港 already (the first member)
  // The informational group offers the real nodes instead, led by the members
  // of the program's own group.
  EXPECT_EQ(servers["信息"]["all"], Json({"JP 1", "HK 1", "HK 2"}));
  EXPECT_EQ(servers["信息"]["now"], "JP 1");
  // The core has no "SELECT": the program's own group stands in for it.
  ASSERT_TRUE(servers.contains("SELECT"));
  EXPECT_EQ(servers["SELECT"]["name"], "SELECT");
  EXPECT_EQ(servers["SELECT"]["all"], servers["欧姆加速"]["all"]);
  EXPECT_EQ(servers["HK 1"]["history"], Json::array());  // other keys pass through

  const auto messages = log_.messages();
  EXPECT_TRUE(contains(messages, "native.getServers.alias: 欧姆加速->SELECT"));
  EXPECT_TRUE(contains(messages, "native.getServers.selectorFallback: 信息 count=3"));
  EXPECT_TRUE(contains(messages, "native.getServers.ok: count=" + std::to_string(servers.size()) + " selectors=5"));
}

// The page form hands over the answer already serialized: compact, non-ASCII kept, invalid UTF-8
// replaced. It repeats the tree form's log lines, and without a core or controller it returns the
// same empty object or false.
TEST_F(NodeSelectionTest, ThePageGetsTheSameMapRenderedStraightFromTheAnswer) {
  const Json servers = getServers();
  const auto treeLines = log_.messages();
  Waiter<NodeSelection::PageServers> page;
  nodes_.getServersForPage(page.completion());
  const NodeSelection::PageServers answer = page.get();
  const auto* literal = std::get_if<std::string>(&answer);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(*literal, servers.dump(-1, ' ', false, Json::error_handler_t::replace));
  // The same lines again, in the same order.
  const auto lines = log_.messages();
  // The lines written by the page call are those after the first call's, compared in order.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(treeLines.size()), lines.end()), treeLines);

  // No core, no controller: the values the tree road gives.
  coreAvailable_ = false;
  Waiter<NodeSelection::PageServers> noCore;
  nodes_.getServersForPage(noCore.completion());
  EXPECT_EQ(std::get<Json>(noCore.get()), Json::object());
  coreAvailable_ = true;
  core_.stop();
  Waiter<NodeSelection::PageServers> unreachable;
  nodes_.getServersForPage(unreachable.completion());
  EXPECT_EQ(std::get<Json>(unreachable.get()), false);
}

// A lone name goes to SELECT, which this core lacks; the refusal leads to a look-up of the group
// holding HK 2. 香港 is chosen over GLOBAL, open connections are closed, and the choice is saved in
// memory and in a settings file written whole.
TEST_F(NodeSelectionTest, SetProxyFallsBackToTheGroupThatHoldsTheNode) {
  const Result<Json> result = setProxy(Json::array({"HK 2"}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);
  EXPECT_EQ(nowOf("香港"), "HK 2");

  const auto messages = log_.messages();
  EXPECT_TRUE(contains(messages, "native.setProxy.try: group=SELECT name=HK 2"));
  // GLOBAL lists every node too, but a group of the configuration wins.
  EXPECT_TRUE(contains(messages, "native.setProxy.fallback: 香港"));
  EXPECT_TRUE(contains(messages, "native.setProxy.try: group=香港 name=HK 2"));
  EXPECT_TRUE(contains(messages, "native.connections.closed"));
  EXPECT_TRUE(contains(messages, "native.setProxy.ok: group=香港 name=HK 2"));
  EXPECT_FALSE(anyStartsWith(messages, "native.setProxy.error: "));

  // Remembered in memory and in the settings file.
  EXPECT_EQ(selection_.get().group, "香港");
  EXPECT_EQ(selection_.get().name, "HK 2");
  const Json stored = storedSettings();
  EXPECT_EQ(stored["lastSelectedProxyGroup"], "香港");
  EXPECT_EQ(stored["lastSelectedProxyName"], "HK 2");
  EXPECT_EQ(stored["mode"], "rule");  // the rest of the defaults written whole
}

// The named group does not list JP 1, so the selection is retried in 欧姆加速, which does; that group
// is the one remembered.
TEST_F(NodeSelectionTest, ANodeOutsideTheNamedGroupIsSelectedWhereItIs) {
  const Result<Json> result = setProxy(Json::parse(R"([{"group": "香港", "proxy": "JP 1"}])"));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(nowOf("欧姆加速"), "JP 1");
  EXPECT_EQ(storedSettings()["lastSelectedProxyGroup"], "欧姆加速");
  EXPECT_TRUE(contains(log_.messages(), "native.setProxy.fallback: 欧姆加速"));
}

// The core takes a selection sent to an automatic group as a pin of that
// group: the choice goes to the selector that lists the node instead.
TEST_F(NodeSelectionTest, APickInAnAutomaticGroupGoesToASelector) {
  const Result<Json> result = setProxy(Json::parse(R"([{"group": "自动选择", "proxy": "JP 1"}])"));
  ASSERT_TRUE(result.ok()) << result.error().description();
  // An empty fixed field shows that the automatic group was never pinned.
  EXPECT_EQ(fixedOf("自动选择"), "");
  EXPECT_EQ(nowOf("欧姆加速"), "JP 1");
  EXPECT_EQ(selection_.get().group, "欧姆加速");
  const auto messages = log_.messages();
  EXPECT_TRUE(contains(messages, "native.setProxy.try: group=自动选择 name=JP 1"));
  EXPECT_TRUE(contains(messages, "native.setProxy.fallback: 欧姆加速"));
}

// A configuration whose GLOBAL group is automatic, and a node no selector lists.
const char* kAutomaticGlobal = R"(mode: global
proxies:
  - {name: a, type: direct}
  - {name: b, type: direct}
  - {name: c, type: direct}
proxy-groups:
  - {name: SELECT, type: select, proxies: [a, b]}
  - {name: Auto, type: url-test, proxies: [a, b, c]}
  - {name: GLOBAL, type: url-test, proxies: [a, b, c]}
rules:
  - MATCH,SELECT
)";

class NodeSelectionAutomaticGlobal : public NodeSelectionTest {
  const char* config() const override { return kAutomaticGlobal; }
};

// Here c is listed only by the automatic Auto and the automatic GLOBAL, so no selector can take
// it. The call fails with kNotASelectorCode, logs its error and remembers nothing.
TEST_F(NodeSelectionAutomaticGlobal, NoAutomaticGroupIsEverPinned) {
  settings_.writeSetting("mode", "global");
  const Result<Json> onlyAutomatic = setProxy(Json::parse(R"([{"group": "Auto", "proxy": "c"}])"));
  ASSERT_FALSE(onlyAutomatic.ok());
  EXPECT_EQ(onlyAutomatic.error().code(), kNotASelectorCode);
  EXPECT_TRUE(contains(log_.messages(), "native.setProxy.error: " + onlyAutomatic.error().description()));
  EXPECT_EQ(fixedOf("Auto"), "");
  EXPECT_EQ(selection_.get().name, "");

  // The selection is made; GLOBAL, automatic here, is left to choose for itself.
  const Result<Json> picked = setProxy(Json::array({"b"}));
  ASSERT_TRUE(picked.ok()) << picked.error().description();
  EXPECT_EQ(picked.value(), true);
  EXPECT_EQ(nowOf("SELECT"), "b");
  EXPECT_EQ(fixedOf("GLOBAL"), "");
  EXPECT_TRUE(contains(log_.messages(), "native.global.sync.skip: GLOBAL is not a selector"));
  EXPECT_FALSE(anyStartsWith(log_.messages(), "native.global.sync.ok: "));
}

// In rule mode GLOBAL is left as it was and no sync line is written. Once the stored mode is
// global, each successful pick is copied into GLOBAL.
TEST_F(NodeSelectionTest, GlobalFollowsOnlyInGlobalMode) {
  const std::string globalBefore = nowOf("GLOBAL");
  ASSERT_TRUE(setProxy(Json::array({"香港", "HK 1"})).ok());
  EXPECT_EQ(nowOf("香港"), "HK 1");
  EXPECT_EQ(nowOf("GLOBAL"), globalBefore);
  EXPECT_FALSE(anyStartsWith(log_.messages(), "native.global.sync."));

  settings_.writeSetting("mode", "global");
  const Result<Json> result = setProxy(Json::array({"香港", "HK 2"}));
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);
  EXPECT_EQ(nowOf("香港"), "HK 2");
  EXPECT_EQ(nowOf("GLOBAL"), "HK 2");
  const auto messages = log_.messages();
  EXPECT_TRUE(contains(messages, "native.global.sync.try: name=HK 2"));
  EXPECT_TRUE(contains(messages, "native.global.sync.ok: name=HK 2"));
}

// A forced sync acts whatever the mode. The name is trimmed first, and a blank name ends with no
// error. A name the core refuses comes back as the controller's error with its status.
TEST_F(NodeSelectionTest, ForcedGlobalSyncTrimsTheNameAndReportsRefusals) {
  Waiter<NodeSelection::Outcome> forced;
  nodes_.syncGlobalSelectionIfNeeded(" JP 1\n", true, forced.completion());
  EXPECT_FALSE(forced.get().has_value());
  EXPECT_EQ(nowOf("GLOBAL"), "JP 1");

  Waiter<NodeSelection::Outcome> blank;
  nodes_.syncGlobalSelectionIfNeeded(" \n", true, blank.completion());
  EXPECT_FALSE(blank.get().has_value());

  Waiter<NodeSelection::Outcome> unknown;
  nodes_.syncGlobalSelectionIfNeeded("nowhere", true, unknown.completion());
  const auto outcome = unknown.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->code(), 400);
  EXPECT_TRUE(anyStartsWith(log_.messages(), "native.global.sync.error: mihomo HTTP 400"));
}

// The 404 from the missing SELECT is final here: no fallback is logged, nothing is remembered and
// the settings file is never created.
TEST_F(NodeSelectionTest, ARefusedSelectionRejectsWithTheControllersError) {
  const Result<Json> result = setProxy(Json::array({"nowhere"}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 404);  // the core has no "SELECT" group
  EXPECT_EQ(result.error().description().rfind("mihomo HTTP 404", 0), 0u) << result.error().description();
  EXPECT_TRUE(anyStartsWith(log_.messages(), "native.setProxy.error: mihomo HTTP 404"));
  EXPECT_FALSE(anyStartsWith(log_.messages(), "native.setProxy.fallback: "));
  EXPECT_EQ(selection_.get().name, "");
  EXPECT_FALSE(std::filesystem::exists(settingsFile_));
}

// Arguments without a name string resolve to false before the availability check, so ensureCalls_
// stays zero. With no runnable core, setProxy gives false and getServers an empty object, and 香港
// keeps its member.
TEST_F(NodeSelectionTest, NothingToDoResolvesFalseOrEmpty) {
  for (const char* args : {"[]", R"([""])", R"([{"group": "香港"}])", "[7]"}) {
    const Result<Json> result = setProxy(Json::parse(args));
    ASSERT_TRUE(result.ok()) << args;
    EXPECT_EQ(result.value(), false) << args;
  }
  EXPECT_EQ(ensureCalls_, 0);
  EXPECT_TRUE(contains(log_.messages(), "native.setProxy.missingName"));

  coreAvailable_ = false;
  const Result<Json> result = setProxy(Json::array({"HK 1"}));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), false);
  EXPECT_TRUE(contains(log_.messages(), "native.setProxy.noController"));
  EXPECT_EQ(getServers(), Json::object());
  EXPECT_TRUE(contains(log_.messages(), "native.getServers.noRunnableConfig"));
  EXPECT_EQ(nowOf("香港"), "HK 1");  // untouched
}

// A stopped core makes the listing false rather than an empty object, and the selection a
// rejection.
TEST_F(NodeSelectionTest, AnUnreachableControllerGivesFalseAndRejections) {
  core_.stop();
  EXPECT_EQ(getServers(), false);
  EXPECT_TRUE(anyStartsWith(log_.messages(), "native.getServers.error: "));
  const Result<Json> result = setProxy(Json::array({"HK 1"}));
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(anyStartsWith(log_.messages(), "native.setProxy.error: "));
}

// The remembered name is trimmed before use. An empty group means SELECT, falling back to the
// group that holds the node, and in global mode GLOBAL follows. A failing reapply is logged yet
// still completes. A blank name completes without adding any log line.
TEST_F(NodeSelectionTest, ReappliesTheRememberedChoice) {
  selection_.set({"香港", " HK 2 "});
  Done first;
  nodes_.reapplyLastSelectedProxyIfNeeded(first.completion());
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(nowOf("香港"), "HK 2");

  // No group remembered: "SELECT", falling back to the group that holds it;
  // in global mode GLOBAL follows.
  settings_.writeSetting("mode", "global");
  selection_.set({"", "JP 1"});
  Done second;
  nodes_.reapplyLastSelectedProxyIfNeeded(second.completion());
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(nowOf("欧姆加速"), "JP 1");
  EXPECT_EQ(nowOf("GLOBAL"), "JP 1");

  // A node the core does not know: logged, and the completion still runs.
  selection_.set({"香港", "gone"});
  Done third;
  nodes_.reapplyLastSelectedProxyIfNeeded(third.completion());
  ASSERT_TRUE(third.wait());
  EXPECT_TRUE(anyStartsWith(log_.messages(), "native.setProxy.error: "));

  // Nothing remembered: no request at all.
  selection_.set({"香港", "  "});
  const size_t before = log_.messages().size();
  Done fourth;
  nodes_.reapplyLastSelectedProxyIfNeeded(fourth.completion());
  ASSERT_TRUE(fourth.wait());
  EXPECT_EQ(log_.messages().size(), before);
}

// The settings file sits in a directory that does not exist; the save fails, logs an error and
// does not create the directory.
TEST(NodeSelectionSettings, AFailedSaveIsLoggedAndLeavesNothingBehind) {
  test::TempDir home;
  test::MemoryLog log;
  SelectionMemory selection;
  const auto settingsFile = home / "missing" / "omra-local.json";
  SettingsStore settings(settingsFile, home / "omra.desktop", log, {});
  HttpTransport transport;
  ControllerClient controller(transport.sharedSession(), log, "http://127.0.0.1:1");
  NodeSelection nodes(controller, settings, selection, log, {});
  nodes.saveLastSelectedProxy("G", "n");
  EXPECT_TRUE(anyStartsWith(log.messages(), "native.settings.saveSelected.error: "));
  EXPECT_FALSE(std::filesystem::exists(home / "missing"));
}

// A controller whose answers change between requests: every selection is
// refused, and each look-up names another group. The retries end once every
// group named has been tried.
TEST(NodeSelectionFallback, TheRetryChainNeverReturnsToAGroupAlreadyRefused) {
  // Loopback controller: every PUT is refused with 400, each single-group GET answers a selector
  // holding n, and the full listing names A and B in turn.
  test::LoopbackServer server;
  std::atomic<int> puts{0};
  std::atomic<int> lookups{0};
  server.server().Put(R"(/proxies/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++puts;
    res.status = 400;
    res.set_content(R"({"message":"Selector update error"})", "application/json");
  });
  server.server().Get(R"(/proxies/.+)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"type":"Selector","all":["n"],"now":"n"})", "application/json");
  });
  server.server().Get("/proxies", [&](const httplib::Request&, httplib::Response& res) {
    // lookups++ % 2 gives 0 for A, 1 for B, then 0 for A again.
    const std::string group = lookups++ % 2 == 0 ? "A" : "B";
    const Json answer = {{"proxies", {{group, {{"type", "Selector"}, {"all", {"n"}}, {"now", "n"}}}}}};
    res.set_content(answer.dump(), "application/json");
  });
  server.start();

  test::MemoryLog log;
  test::TempDir home;
  SelectionMemory selection;
  SettingsStore settings(home / "omra-local.json", home / "omra.desktop", log, {});
  HttpTransport transport;
  ControllerClient controller(transport.sharedSession(), log, server.url());
  NodeSelection nodes(controller, settings, selection, log, {});

  Waiter<Result<std::string>> result;
  // Traced: PUT X fails and the look-up names A; PUT A fails and it names B; PUT B fails and it
  // names A, already tried, so the chain stops. That gives three PUTs, the last 400 returned and
  // one error line.
  nodes.selectProxy("X", "n", result.completion());
  const auto outcome = result.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code(), 400);
  EXPECT_EQ(puts, 3);  // X, A, B
  const auto messages = log.messages();
  EXPECT_TRUE(contains(messages, "native.setProxy.fallback: A"));
  EXPECT_TRUE(contains(messages, "native.setProxy.fallback: B"));
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("native.setProxy.error: ", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace omra
