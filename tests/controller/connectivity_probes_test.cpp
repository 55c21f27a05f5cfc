// The node check and the local-proxy check against the stand-in core as a
// real process, its node an upstream stand-in core, and the probe stand-in
// under names that only the upstream can resolve. Retries wait on a
// VirtualScheduler.
#include "controller/connectivity_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "base/http_transport.h"
#include "base/virtual_scheduler.h"
#include "controller/controller_client.h"
#include "core/standin_helpers.h"
#include "state/selection_memory.h"
#include "support/memory_log.h"
#include "support/probe_standin.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
using test::ProbeStandin;
using test::RunningCore;

int64_t downloadTotal(const RunningCore& core) {
  return core::trafficTotalsFromAnswer(core.getJson(core::kConnectionsPath)).value_or(core::TrafficTotals{}).downloadTotal;
}

// The core's download counter once it has grown past `before` (it counts a
// relayed byte just after passing it on), or its value after 5 s.
int64_t downloadTotalAbove(const RunningCore& core, int64_t before) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int64_t total = downloadTotal(core);
  while (total <= before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    total = downloadTotal(core);
  }
  return total;
}

size_t countOf(const std::vector<std::string>& messages, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
}

// Public: the failure table below reaches into it.
class ConnectivityProbesTest : public ::testing::Test {
 public:
  void SetUp() override {
    probe_.start();
    // The node: a core that connects DIRECT and knows the probe names.
    upstream_.write(ProbeStandin::hostsSection() + "mode: direct\n");
    upstream_.start();
    // The core under test knows no probe name: only its node reaches them.
    core_.write("mode: rule\nproxies:\n"
                "  - {name: Live, type: http, server: 127.0.0.1, port: " + std::to_string(upstream_.ports().http) + "}\n"
                "  - {name: Dead, type: http, server: 127.0.0.1, port: " + std::to_string(test::freePort()) + "}\n"
                "proxy-groups:\n  - {name: 欧姆加速, type: select, proxies: [Live, Dead, DIRECT]}\n"
                "rules:\n  - MATCH,欧姆加速\n");
    core_.start();
    selection_.set({"欧姆加速", "Live"});
    probes_ = makeProbes(probe_.nodeCheckURLs(), probe_.localProxyCheckURLs());
  }

  std::unique_ptr<ConnectivityProbes> makeProbes(std::vector<std::string> nodeURLs, std::vector<std::string> localURLs) {
    return std::make_unique<ConnectivityProbes>(
        controller_, transport_, selection_, scheduler_, log_,
        ConnectivityProbes::Targets{std::move(nodeURLs), std::move(localURLs), core_.ports().http});
  }

  bool select(const std::string& node) {
    auto res = core_.client().Put(core::proxyPath(percentEncodePathComponent("欧姆加速")).c_str(),
                                  core::selectProxyBody(node).dump(), "application/json");
    return res && res->status / 100 == 2;
  }

  // Runs the scheduler until the check answers.
  template <class Start>
  bool check(Start start) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    start([promise](bool available) { promise->set_value(available); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (answer.wait_for(5ms) != std::future_status::ready) {
      scheduler_.runUntilIdle();
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no answer within 60 s");
    }
    return answer.get();
  }
  bool nodeCheck() {
    return check([&](Completion<bool> done) { probes_->checkSelectedProxyConnectivity(std::move(done)); });
  }
  bool localCheck() {
    return check([&](Completion<bool> done) { probes_->checkLocalProxyConnectivity(std::move(done)); });
  }

  ProbeStandin probe_;
  RunningCore upstream_;
  RunningCore core_;
  test::MemoryLog log_;
  // Host overrides name the probe hosts too: the local-proxy check must leave
  // them to the proxy, or it would reach the probe without the node.
  HttpTransport transport_{{.hostOverrides = {{"probe.example", "127.0.0.1"},
                                              {"ip.probe.example", "127.0.0.1"},
                                              {"a.probe.example", "127.0.0.1"},
                                              {"b.probe.example", "127.0.0.1"}},
                            .extraCertificateAuthority = ProbeStandin::certificateAuthority()}};
  ControllerClient controller_{transport_.sharedSession(), log_,
                               "http://127.0.0.1:" + std::to_string(core_.ports().controller)};
  SelectionMemory selection_;
  VirtualScheduler scheduler_;
  std::unique_ptr<ConnectivityProbes> probes_;
};

TEST_F(ConnectivityProbesTest, BothChecksPassThroughALiveNode) {
  const int64_t before = downloadTotal(upstream_);
  EXPECT_TRUE(nodeCheck());
  // The node carried the delay tests (a test of an https URL ends once the
  // tunnel is open; the http one moves bytes, also after the round ended).
  const int64_t afterNodeCheck = downloadTotalAbove(upstream_, before);
  EXPECT_GT(afterNodeCheck, before);

  EXPECT_TRUE(localCheck());
  EXPECT_GT(downloadTotalAbove(upstream_, afterNodeCheck), afterNodeCheck);  // and the requests through the local proxy

  const auto messages = log_.messages();
  ASSERT_EQ(countOf(messages, "native.proxy.health: "), 1u);
  const std::string health = messages[0];
  EXPECT_EQ(health.rfind("native.proxy.health: available=true delay=", 0), 0u) << health;
  EXPECT_NE(health.find(" probes=3 node=欧姆加速"), std::string::npos) << health;
  EXPECT_EQ(health.find("delay=0 "), std::string::npos) << health;
  EXPECT_EQ(countOf(messages, "native.proxy.chain: available=true successes=1 probes=3"), 1u);
  EXPECT_EQ(countOf(messages, "native.proxy.health.warmupRetry"), 0u);
  EXPECT_EQ(countOf(messages, "native.proxy.chain.warmupRetry"), 0u);
  EXPECT_TRUE(scheduler_.delaysRequested().empty());
  // The probe server answered them under its own names (its log line follows
  // the answer, through a pipe).
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (probe_.requestLog().find(".probe.example:") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(probe_.requestLog().find("probe-standin: https GET "), std::string::npos) << probe_.requestLog();
  EXPECT_EQ(probe_.requestLog().find(" 421\n"), std::string::npos) << probe_.requestLog();
}

struct Failure {
  const char* name;
  void (*breakIt)(ConnectivityProbesTest&);
};

void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class ConnectivityFailures : public ConnectivityProbesTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(ConnectivityFailures, BothChecksFailAfterOneWarmUpRetry) {
  GetParam().breakIt(*this);

  EXPECT_FALSE(nodeCheck());
  EXPECT_EQ(scheduler_.delaysRequested(), std::vector<Scheduler::Duration>{600ms});
  EXPECT_FALSE(localCheck());
  EXPECT_EQ(scheduler_.delaysRequested(), (std::vector<Scheduler::Duration>{600ms, 750ms}));

  const std::vector<std::string> expected = {
      "native.proxy.health: available=false delay=0 probes=3 node=欧姆加速",
      "native.proxy.health.warmupRetry: 1/2",
      "native.proxy.health: available=false delay=0 probes=3 node=欧姆加速",
      "native.proxy.chain: available=false successes=0 probes=3",
      "native.proxy.chain.warmupRetry: 1/2",
      "native.proxy.chain: available=false successes=0 probes=3",
  };
  EXPECT_EQ(log_.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectivityFailures,
    ::testing::Values(Failure{"deadNodeSelected", [](ConnectivityProbesTest& t) { ASSERT_TRUE(t.select("Dead")); }},
                      Failure{"nodeStopped", [](ConnectivityProbesTest& t) { t.upstream_.stop(); }},
                      Failure{"probeServerStopped", [](ConnectivityProbesTest& t) { t.probe_.stop(); }},
                      // DIRECT: the core itself cannot resolve the probe names.
                      Failure{"directWithoutHosts", [](ConnectivityProbesTest& t) { ASSERT_TRUE(t.select("DIRECT")); }}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST_F(ConnectivityProbesTest, WithNothingPickedTheCheckTestsTheGroupThatCarriesTraffic) {
  // A fresh installation: no group remembered, or the settings' default
  // "SELECT", and this configuration has no "SELECT" group. The check follows
  // the configuration's own selector.
  selection_.set({});
  EXPECT_TRUE(nodeCheck());
  selection_.set({"SELECT", ""});
  EXPECT_TRUE(nodeCheck());
  ASSERT_TRUE(select("Dead"));
  EXPECT_FALSE(nodeCheck());
  for (const auto& line : log_.messages()) {
    if (line.rfind("native.proxy.health: ", 0) == 0) {
      EXPECT_NE(line.find(" node=欧姆加速"), std::string::npos) << line;
    }
  }
}

TEST_F(ConnectivityProbesTest, TheWarmUpRetryWaitsOnTheSchedulerAndMaySucceed) {
  upstream_.stop();
  for (bool node : {true, false}) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    Completion<bool> done = [promise](bool available) { promise->set_value(available); };
    if (node) {
      probes_->checkSelectedProxyConnectivity(std::move(done));
    } else {
      probes_->checkLocalProxyConnectivity(std::move(done));
    }
    // The first round fails; the retry waits on the scheduler, not in a thread.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (scheduler_.pendingTasks() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(scheduler_.pendingTasks(), 1u);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(scheduler_.delaysRequested().back(), node ? Scheduler::Duration(600ms) : Scheduler::Duration(750ms));

    upstream_.start();  // the node comes up during the pause
    while (answer.wait_for(5ms) != std::future_status::ready) scheduler_.runUntilIdle();
    EXPECT_TRUE(answer.get());
    upstream_.stop();
  }
  const std::vector<std::string> expected = {
      "native.proxy.health: available=false delay=0 probes=3 node=欧姆加速",
      "native.proxy.health.warmupRetry: 1/2",
      "native.proxy.chain: available=false successes=0 probes=3",
      "native.proxy.chain.warmupRetry: 1/2",
      "native.proxy.chain: available=true successes=1 probes=3",
  };
  auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[2].rfind("native.proxy.health: available=true delay=", 0), 0u) << messages[2];
  messages.erase(messages.begin() + 2);
  EXPECT_EQ(messages, expected);
}

TEST_F(ConnectivityProbesTest, OneWorkingTargetIsEnough) {
  const std::string closed = std::to_string(test::freePort());
  probes_ = makeProbes({"not a url", "http://probe.example:" + closed + "/generate_204", probe_.nodeCheckURLs()[1]},
                       {"not a url", "https://ip.probe.example:" + closed + "/ip", probe_.localProxyCheckURLs()[2]});
  EXPECT_TRUE(nodeCheck());
  EXPECT_TRUE(localCheck());
  const auto messages = log_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("native.proxy.health: available=true delay=", 0), 0u) << messages[0];
  EXPECT_EQ(messages[0].find("delay=0 "), std::string::npos) << messages[0];  // the delay of the probe that passed
  EXPECT_EQ(messages[1], "native.proxy.chain: available=true successes=1 probes=3");
  EXPECT_TRUE(scheduler_.delaysRequested().empty());
}

TEST_F(ConnectivityProbesTest, ARetryDueAfterTheChecksAreGoneDoesNothing) {
  upstream_.stop();
  bool answered = false;
  probes_->checkSelectedProxyConnectivity([&answered](bool) { answered = true; });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (scheduler_.pendingTasks() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(scheduler_.pendingTasks(), 1u);
  probes_.reset();
  scheduler_.runUntilIdle();
  EXPECT_FALSE(answered);
  EXPECT_EQ(countOf(log_.messages(), "native.proxy.health: "), 1u);  // no second round
}

}  // namespace
}  // namespace omra
