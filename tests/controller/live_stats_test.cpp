// Live statistics against a loopback server playing the core's controller,
// over the real HTTP transport, with time in the hands of a VirtualScheduler.
#include "controller/live_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/http_transport.h"
#include "base/virtual_scheduler.h"
#include "controller/controller_client.h"
#include "state/selection_memory.h"
#include "state/system_proxy_flags.h"
#include "support/loopback_server.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// Holds answers back: all of them while closed, except those released by
// their arrival number (1, 2, ...).
class Gate {
 public:
  // Each change is made under the lock, then every waiting handler is woken to re-check its
  // condition.
  void close() { set([](Gate& g) { g.open_ = false; }); }
  void open() { set([](Gate& g) { g.open_ = true; }); }
  void release(int arrival) { set([arrival](Gate& g) { g.released_.insert(arrival); }); }
  // A server handler runs this with its arrival number. It returns once the gate is open or that
  // number is released, and after 20 s regardless, so a forgotten gate delays the handler rather
  // than hanging it.
  void pass(int arrival) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return open_ || released_.count(arrival) > 0; });
  }

 private:
  template <class Change>
  void set(Change change) {
    {
      std::lock_guard lock(mutex_);
      change(*this);
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::set<int> released_;
};

// The controller's /connections and delay test, with counters the test sets.
class FakeController {
 public:
  FakeController() {
    // Arrivals are numbered before the gate, so trafficRequests counts a request even while its
    // answer is held. failTraffic turns the answer into a bare 500.
    server_.server().Get("/connections", [this](const httplib::Request&, httplib::Response& res) {
      trafficGate.pass(++trafficRequests);
      if (failTraffic) {
        res.status = 500;
        return;
      }
      res.set_content(Json{{"downloadTotal", download.load()}, {"uploadTotal", upload.load()},
                           {"connections", Json::array()}}
                          .dump(),
                      "application/json");
    });
    // The target, path and query together, is stored before the gate so a test can read it while
    // the answer is held. A delayMs of zero or less answers 503 instead.
    server_.server().Get(R"(/proxies/([^/]+)/delay)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        lastDelayTarget_ = req.target;
      }
      delayGate.pass(++delayRequests);
      if (delayMs.load() <= 0) {
        res.status = 503;
        res.set_content(R"({"message":"An error occurred in the delay test"})", "application/json");
        return;
      }
      res.set_content(Json{{"delay", delayMs.load()}}.dump(), "application/json");
    });
    server_.start();
  }
  // Opens both gates so handlers still waiting return before the server member is stopped.
  ~FakeController() {
    trafficGate.open();
    delayGate.open();
  }

  std::string base() const { return server_.url(); }
  std::string lastDelayTarget() const {
    std::lock_guard lock(mutex_);
    return lastDelayTarget_;
  }

  // Atomic, since the test thread writes these while handler threads read them.
  std::atomic<int64_t> download{0};
  std::atomic<int64_t> upload{0};
  std::atomic<bool> failTraffic{false};
  std::atomic<int> delayMs{42};
  std::atomic<int> trafficRequests{0};
  std::atomic<int> delayRequests{0};
  Gate trafficGate;
  Gate delayGate;

 private:
  mutable std::mutex mutex_;
  std::string lastDelayTarget_;
  test::LoopbackServer server_;
};

// Waits (bounded) for something the transport's thread does.
template <class Condition>
bool eventually(Condition condition) {
  // Uses real time, not the VirtualScheduler, because the awaited work happens on the transport's
  // and the server's threads.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class LiveStatsTest : public ::testing::Test {
 protected:
  // Each test starts connected, with the proxy enabled by the app and a remembered group, and
  // changes that where it needs to.
  LiveStatsTest() {
    selection_.set({"欧姆加速", "HK 1"});
    flags_.update([](SystemProxyFlags::Value& v) { v.enabledByApp = true; });
  }

  Json poll() {
    auto answer = pollLater();
    if (answer.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer within 20 s");
    return answer.get();
  }
  std::future<Json> pollLater() {
    // Shared because the callback may run after this returns, so a test can hold the future while
    // the request waits at a gate.
    auto promise = std::make_shared<std::promise<Json>>();
    auto future = promise->get_future();
    stats_.getLiveStats([promise](Json snapshot) { promise->set_value(std::move(snapshot)); });
    return future;
  }
  bool latencySettled() {
    // A probe started by a poll ends on its own, so counts are read only after latencyInFlight
    // drops.
    return eventually([&] { return !stats_.state().latencyInFlight; });
  }

  // Declared first and destroyed last, so the server outlives every member that may still send it
  // requests.
  FakeController controller_;
  test::MemoryLog log_;
  HttpTransport transport_;
  ControllerClient client_{transport_.sharedSession(), log_, controller_.base()};
  SelectionMemory selection_;
  SystemProxyFlags flags_;
  VirtualScheduler clock_;
  const std::string latencyURL_ = "http://probe.example:8080/generate_204";
  LiveStats stats_{client_, selection_, flags_, clock_, latencyURL_};
};

TEST_F(LiveStatsTest, NotConnectedAnswersAtOnceWithoutAskingTheCore) {
  // With the app's flag off the snapshot is all zeros, even after 30 s of session time, and
  // neither route is asked.
  flags_.update([](SystemProxyFlags::Value& v) { v.enabledByApp = false; });
  stats_.resetLiveStatsSession(true);
  clock_.advanceBy(30s);
  EXPECT_EQ(poll(), Json::parse(R"({"connected": false, "durationSeconds": 0, "downloadBytesPerSecond": 0,
                                    "uploadBytesPerSecond": 0, "latencyMs": 0})"));
  EXPECT_EQ(controller_.trafficRequests, 0);
  EXPECT_EQ(controller_.delayRequests, 0);
}

// Each rate is the total's growth since the stored sample, over the virtual seconds between them,
// truncated. 1,000,000 bytes over 2 s is 500,000, while 1 and 2 bytes over 3 s truncate to 0. A
// smaller total gives 0 and is stored. A failed answer stores nothing, so the last step measures
// 4,010 − 10 = 4,000 bytes over 2 s, giving 2,000.
TEST_F(LiveStatsTest, SpeedsAreTheCounterGrowthOverTheTimeBetweenPolls) {
  clock_.advanceBy(100s);
  stats_.resetLiveStatsSession(true);
  controller_.download = 7000;
  controller_.upload = 3000;
  Json first = poll();
  EXPECT_EQ(first["connected"], true);
  EXPECT_EQ(first["downloadBytesPerSecond"], 0);  // no earlier sample
  EXPECT_EQ(first["uploadBytesPerSecond"], 0);

  struct Step {
    const char* what;
    std::chrono::milliseconds after;
    int64_t download, upload;
    bool fail;
    int64_t downloadRate, uploadRate;
  };
  const Step steps[] = {
      {"1,000,000 bytes in 2.0 s", 2000ms, 1007000, 253000, false, 500000, 125000},
      {"truncated to whole bytes", 3000ms, 1007001, 253002, false, 0, 0},
      {"a counter went backwards", 1000ms, 10, 253002, false, 0, 0},
      {"no totals keep the last sample", 1000ms, 0, 0, true, 0, 0},
      {"measured from the kept sample", 1000ms, 4010, 253002, false, 2000, 0},
  };
  for (const Step& step : steps) {
    clock_.advanceBy(step.after);
    controller_.download = step.download;
    controller_.upload = step.upload;
    controller_.failTraffic = step.fail;
    const Json snapshot = poll();
    EXPECT_EQ(snapshot["downloadBytesPerSecond"], step.downloadRate) << step.what;
    EXPECT_EQ(snapshot["uploadBytesPerSecond"], step.uploadRate) << step.what;
  }
  // Eight virtual seconds have passed since the reset, 2 + 3 + 1 + 1 + 1. With false, the duration
  // reads 0.
  EXPECT_EQ(stats_.liveStatsSnapshot(true)["durationSeconds"], 8);
  EXPECT_EQ(stats_.liveStatsSnapshot(false)["durationSeconds"], 0);
}

TEST_F(LiveStatsTest, APollWhileASampleIsInFlightGetsTheStoredValuesWithoutAnotherRequest) {
  // The first poll's request is held at the gate. The second poll is answered from stored values,
  // so only one request reaches the server.
  stats_.resetLiveStatsSession(true);
  controller_.trafficGate.close();
  auto first = pollLater();
  ASSERT_TRUE(eventually([&] { return controller_.trafficRequests == 1; }));
  const Json second = poll();  // answered at once
  EXPECT_EQ(second["connected"], true);
  EXPECT_EQ(controller_.trafficRequests, 1);
  controller_.trafficGate.open();
  EXPECT_EQ(first.get()["connected"], true);
  EXPECT_FALSE(stats_.state().requestInFlight);
}

TEST_F(LiveStatsTest, AnAnswerFromBeforeAResetChangesNothing) {
  // An old session's second sample is held, the session is reset, and the new session's first
  // sample is held too. Releasing the old answer must leave the new generation's state untouched.
  // Opening the gate then stores 2,001,000 as the new session's first sample, with rate 0.
  stats_.resetLiveStatsSession(true);
  controller_.download = 1000;
  poll();  // a first sample of the old session
  clock_.advanceBy(1s);
  controller_.download = 2001000;
  controller_.trafficGate.close();
  auto late = pollLater();  // the old session's second sample, held back
  ASSERT_TRUE(eventually([&] { return controller_.trafficRequests == 2; }));

  stats_.resetLiveStatsSession(true);
  const uint64_t generation = stats_.state().generation;
  clock_.advanceBy(1s);
  auto current = pollLater();  // the new session's first sample, held back
  ASSERT_TRUE(eventually([&] { return controller_.trafficRequests == 3; }));

  // Arrival 2 is the old session's held request; arrival 3 stays held.
  controller_.trafficGate.release(2);
  EXPECT_EQ(late.get()["downloadBytesPerSecond"], 0);  // not the old session's 2,000,000 B/s
  LiveStats::State state = stats_.state();
  EXPECT_EQ(state.generation, generation);
  EXPECT_EQ(state.lastDownloadTotal, 0);  // nothing stored
  EXPECT_FALSE(state.lastSampleAt.has_value());
  EXPECT_TRUE(state.requestInFlight);  // still the new session's request
  poll();                              // so this poll takes the stored values
  EXPECT_EQ(controller_.trafficRequests, 3);

  controller_.trafficGate.open();
  current.get();
  state = stats_.state();
  EXPECT_EQ(state.lastDownloadTotal, 2001000);  // the new session's own first sample
  EXPECT_EQ(state.downloadRate, 0);
  EXPECT_FALSE(state.requestInFlight);
}

TEST_F(LiveStatsTest, LatencyIsMeasuredAtMostEveryFifteenSeconds) {
  clock_.advanceBy(1h);
  stats_.resetLiveStatsSession(true);
  poll();
  ASSERT_TRUE(latencySettled());
  // The first poll of a session probes at once.
  EXPECT_EQ(controller_.delayRequests, 1);
  EXPECT_EQ(stats_.liveStatsSnapshot(true)["latencyMs"], 42);
  // The remembered group, encoded, the core's 4000 ms limit, the latency URL.
  EXPECT_EQ(controller_.lastDelayTarget(),
            "/proxies/%E6%AC%A7%E5%A7%86%E5%8A%A0%E9%80%9F/delay?timeout=4000&url=http://probe.example:8080/generate_204");

  struct Step {
    std::chrono::milliseconds after;
    int probesSoFar;
  };
  // A probe starts only once at least 15 s of virtual time have passed since the previous one.
  // 1,000 + 13,999 = 14,999 ms is too soon; one more millisecond reaches 15,000 and probes again.
  for (const Step& step : {Step{1000ms, 1}, Step{13999ms, 1}, Step{1ms, 2}, Step{14999ms, 2}, Step{1ms, 3}}) {
    clock_.advanceBy(step.after);
    poll();
    ASSERT_TRUE(latencySettled());
    EXPECT_EQ(controller_.delayRequests, step.probesSoFar);
  }

  // A probe still running holds back the next one, however long it takes.
  controller_.delayGate.close();
  // The held probe is the fourth. A poll 60 s later still starts none, since that probe is
  // running.
  clock_.advanceBy(15s);
  poll();
  ASSERT_TRUE(eventually([&] { return controller_.delayRequests == 4; }));
  clock_.advanceBy(60s);
  poll();
  EXPECT_EQ(controller_.delayRequests, 4);
  controller_.delayGate.open();
  ASSERT_TRUE(latencySettled());

  // A failed probe keeps the last latency; a new session forgets it and may
  // probe at once.
  controller_.delayMs = 0;
  // With delayMs at zero the fake answers 503, so this probe fails.
  clock_.advanceBy(15s);
  poll();
  ASSERT_TRUE(latencySettled());
  EXPECT_EQ(controller_.delayRequests, 5);
  EXPECT_EQ(stats_.liveStatsSnapshot(true)["latencyMs"], 42);
  stats_.resetLiveStatsSession(true);
  EXPECT_EQ(stats_.liveStatsSnapshot(true)["latencyMs"], 0);
  controller_.delayMs = 77;
  // Right after the reset the poll probes at once, though 15 s have not passed.
  poll();
  ASSERT_TRUE(latencySettled());
  EXPECT_EQ(controller_.delayRequests, 6);
  EXPECT_EQ(stats_.liveStatsSnapshot(true)["latencyMs"], 77);
}

TEST_F(LiveStatsTest, WithoutARememberedGroupTheLatencyOfSelectIsMeasured) {
  selection_.set({"", ""});
  stats_.resetLiveStatsSession(true);
  poll();
  ASSERT_TRUE(latencySettled());
  // rfind at position 0 checks that the target starts with the prefix.
  EXPECT_EQ(controller_.lastDelayTarget().rfind("/proxies/SELECT/delay?", 0), 0u) << controller_.lastDelayTarget();
}

TEST_F(LiveStatsTest, ALatencyAnswerFromBeforeAResetIsIgnored) {
  // The first probe is held, the session is reset, and then the probe is let through. The test
  // waits until the transport has no request in flight before expecting latency 0.
  stats_.resetLiveStatsSession(true);
  controller_.delayGate.close();
  poll();
  ASSERT_TRUE(eventually([&] { return controller_.delayRequests == 1; }));
  stats_.resetLiveStatsSession(true);
  controller_.delayGate.open();
  ASSERT_TRUE(eventually([&] { return transport_.requestsInFlight() == 0; }));
  EXPECT_EQ(stats_.liveStatsSnapshot(true)["latencyMs"], 0);
}

}  // namespace
}  // namespace omra
