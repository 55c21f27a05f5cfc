/*
 * Keeps one session's live statistics behind a mutex and fills them from two kinds of controller
 * request. getLiveStats samples GET /connections, and storeSample turns the difference between two
 * cumulative counter readings into bytes per second. triggerLiveStatsLatencyProbeIfNeeded resolves
 * the delay-test group, and sendLatencyProbe stores the delay the core reports. Each request
 * carries the generation it started in, and its answer stores values and clears its in-flight flag
 * only while that generation is current. The flags are claimed under the lock before anything is
 * sent, so a second poll does not start a duplicate request.
 */
#include "controller/live_stats.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "base/http_transport.h"
#include "controller/controller_client.h"
#include "controller/delay_test.h"
#include "core/core_contract.h"
#include "state/selection_memory.h"
#include "state/system_proxy_flags.h"

namespace omra {

namespace {

constexpr auto kTrafficRequestTimeout = std::chrono::milliseconds(1500);
// Leaves room above the core's own 4000 ms delay-test limit for the request to travel and return.
constexpr auto kLatencyRequestTimeout = std::chrono::seconds(5);
// Measured from the start of one probe to the start of the next, not from its answer.
constexpr auto kLatencyProbeInterval = std::chrono::seconds(15);

// Keeps the fraction: 1500 ms becomes 1.5, which the rate and duration arithmetic rely on.
double seconds(Scheduler::Duration duration) { return std::chrono::duration<double>(duration).count(); }

// The core's cumulative counters (download, upload) from a finished
// GET /connections; none unless it succeeded with a 2xx JSON answer.
std::optional<std::pair<int64_t, int64_t>> trafficTotals(const HttpResult& result) {
  if (!result.ok()) return std::nullopt;
  const HttpResponse& response = result.value();
  if (response.status < 200 || response.status > 299) return std::nullopt;
  // Parsing with exceptions off yields a discarded value for malformed text instead of throwing on
  // the transport's thread.
  const Json answer = Json::parse(response.body, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  const auto totals = core::trafficTotalsFromAnswer(answer);
  if (!totals) return std::nullopt;
  return std::make_pair(totals->downloadTotal, totals->uploadTotal);
}

}  // namespace

LiveStats::LiveStats(ControllerClient& controller, SelectionMemory& selection, const SystemProxyFlags& systemProxy,
                     const Scheduler& clock, std::string latencyURL)
    : controller_(controller),
      selection_(selection),
      systemProxy_(systemProxy),
      clock_(clock),
      latencyURL_(std::move(latencyURL)) {}

void LiveStats::resetLiveStatsSession(bool enabled) {
  // Only the generation carries over, raised by one, so any request still out belongs to an older
  // generation. Counters, rates, latency and both in-flight flags restart; ending a session leaves
  // connectedAt empty, so durationSeconds reads 0.
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  State fresh;
  fresh.generation = state_.generation + 1;
  if (enabled) fresh.connectedAt = now;
  state_ = fresh;
}

LiveStats::State LiveStats::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Json LiveStats::liveStatsSnapshot(bool connected) const {
  std::lock_guard lock(mutex_);
  return snapshotLocked(connected);
}

Json LiveStats::snapshotLocked(bool connected) const {
  int64_t duration = 0;
  // Truncates to whole seconds: 90.7 s elapsed gives 90; no start time or a non-positive span
  // gives 0.
  if (connected && state_.connectedAt) {
    const double elapsed = seconds(clock_.now() - *state_.connectedAt);
    duration = elapsed > 0 ? static_cast<int64_t>(elapsed) : 0;
  }
  return Json{{"connected", connected},
              {"durationSeconds", duration},
              {"downloadBytesPerSecond", state_.downloadRate},
              {"uploadBytesPerSecond", state_.uploadRate},
              {"latencyMs", state_.latencyMs}};
}

void LiveStats::getLiveStats(Completion<Json> resolve) {
  if (!systemProxy_.enabledByApp()) {
    std::move(resolve)(liveStatsSnapshot(false));
    return;
  }
  // Runs before the traffic flag check, so a poll that only gets stored values can still start a
  // due probe.
  triggerLiveStatsLatencyProbeIfNeeded();

  std::optional<uint64_t> generation;
  {
    std::lock_guard lock(mutex_);
    // Claiming the flag and reading the generation under one lock ties the coming answer to this
    // session.
    if (!state_.requestInFlight) {
      state_.requestInFlight = true;
      generation = state_.generation;
    }
  }
  if (!generation) {
    std::move(resolve)(liveStatsSnapshot(true));
    return;
  }

  const std::string url = controller_.url(core::kConnectionsPath);
  if (!boost::urls::parse_uri(url)) {
    {
      std::lock_guard lock(mutex_);
      // A reset in between already installed a fresh flag that a newer poll may have claimed; only
      // the owning generation clears it.
      if (state_.generation == *generation) state_.requestInFlight = false;
    }
    std::move(resolve)(liveStatsSnapshot(true));
    return;
  }
  HttpRequest request;
  request.url = url;
  request.timeout = kTrafficRequestTimeout;
  controller_.authorize(request);
  controller_.session()->send(std::move(request), [this, generation = *generation,
                                                   resolve = std::move(resolve)](HttpResult result) mutable {
    storeSample(generation, trafficTotals(result), std::move(resolve));
  });
}

void LiveStats::storeSample(uint64_t generation, std::optional<std::pair<int64_t, int64_t>> totals,
                            Completion<Json> resolve) {
  const auto now = clock_.now();
  Json snapshot;
  {
    std::lock_guard lock(mutex_);
    // An answer from an older session stores nothing, but its caller still gets the current
    // snapshot.
    if (generation == state_.generation) {
      state_.requestInFlight = false;
      if (totals) {
        const auto [download, upload] = *totals;
        const double elapsed = state_.lastSampleAt ? seconds(now - *state_.lastSampleAt) : 0;
        // Example: 1,000,000 downloaded bytes at the last sample, 4,000,000 now, 1.5 s later:
        // 3,000,000 / 1.5 gives 2,000,000 bytes per second, truncated to an integer.
        if (elapsed > 0 && download >= state_.lastDownloadTotal && upload >= state_.lastUploadTotal) {
          state_.downloadRate = static_cast<int64_t>(static_cast<double>(download - state_.lastDownloadTotal) / elapsed);
          state_.uploadRate = static_cast<int64_t>(static_cast<double>(upload - state_.lastUploadTotal) / elapsed);
        } else {
          // No earlier sample, no time passed, or a counter went backwards (the
          // core restarted): no speed for this poll.
          state_.downloadRate = 0;
          state_.uploadRate = 0;
        }
        // The reading becomes the baseline even when the rates were zeroed, so the poll after a
        // core restart measures from the new, lower counters.
        state_.lastSampleAt = now;
        state_.lastDownloadTotal = download;
        state_.lastUploadTotal = upload;
      } else {
        // A failed sample keeps the old baseline and time, so the next good sample averages over
        // the whole gap since the last good one.
        state_.downloadRate = 0;
        state_.uploadRate = 0;
      }
    }
    // The snapshot is built under the lock, but the completion runs after it is released, so the
    // completion may call back into this object without blocking on the non-recursive mutex.
    snapshot = snapshotLocked(true);
  }
  std::move(resolve)(std::move(snapshot));
}

void LiveStats::triggerLiveStatsLatencyProbeIfNeeded() {
  const auto now = clock_.now();
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_.latencyInFlight) return;
    // Example: a probe started at 0 s; polls at 5 s and 10 s start none; the first poll at 15 s or
    // later starts the next.
    if (state_.lastLatencyProbeAt && now - *state_.lastLatencyProbeAt < kLatencyProbeInterval) return;
    state_.latencyInFlight = true;
    // Stamped at the start, so even a probe that fails to form its URL holds off the next one for
    // the full interval.
    state_.lastLatencyProbeAt = now;
    generation = state_.generation;
  }

  // The completion may run here or on the transport's thread; the probe is sent from whichever
  // thread that is.
  resolveDelayTestTarget(controller_, selection_, [this, generation](std::string target) {
    sendLatencyProbe(target, generation);
  });
}

void LiveStats::sendLatencyProbe(const std::string& target, uint64_t generation) {
  const auto url = delayTestURL(controller_.base(), target, latencyURL_);
  if (!url) {
    std::lock_guard lock(mutex_);
    if (state_.generation == generation) state_.latencyInFlight = false;
    return;
  }
  HttpRequest request;
  request.url = *url;
  request.timeout = kLatencyRequestTimeout;
  controller_.authorize(request);
  controller_.session()->send(std::move(request), [this, generation](HttpResult result) {
    // Decoded before locking so the lock covers only the store.
    const int64_t delay = delayOfAnswer(result);
    std::lock_guard lock(mutex_);
    if (state_.generation != generation) return;
    state_.latencyInFlight = false;
    // Clamps the 64-bit delay into int; a delay of 0 marks a failed test, and the last stored
    // latency stays.
    if (delay > 0) state_.latencyMs = static_cast<int>(std::min<int64_t>(delay, std::numeric_limits<int>::max()));
  });
}

}  // namespace omra
