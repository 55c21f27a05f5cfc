#pragma once
// Live statistics for the page: whether the user is connected and for how
// long, the download and upload speed derived from the core's cumulative
// traffic counters (sampled on each poll), and the latency of the selected
// node from a delay test run at most every 15 seconds.
//
// A statistics session runs from resetLiveStatsSession(true) to
// resetLiveStatsSession(false); every reset starts a new generation, and an
// answer that belongs to an older generation changes nothing. At most one
// traffic request and one latency probe are in flight at a time.
//
// Threads: every member may be called from any thread; the fields are guarded
// by one mutex, held briefly and never across a request. Times are the
// scheduler's monotonic clock (virtual in tests), never wall-clock time.
// Answers arrive on the HTTP transport's thread: the owner keeps this object
// until the transport has shut down.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/completion.h"
#include "base/json.h"
#include "base/scheduler.h"

namespace omra {

class ControllerClient;
class SelectionMemory;
class SystemProxyFlags;

class LiveStats {
 public:
  // `controller`: its session and base address carry the requests.
  // `latencyURL`: the address the latency delay test asks the core to reach.
  // `systemProxy`: isSystemProxyDesired is its enabledByApp flag.
  LiveStats(ControllerClient& controller, SelectionMemory& selection, const SystemProxyFlags& systemProxy,
            const Scheduler& clock, std::string latencyURL);

  // Starts (true) or ends (false) a statistics session: a new generation,
  // every field back to its start value.
  void resetLiveStatsSession(bool enabled);

  // {"connected", "durationSeconds", "downloadBytesPerSecond",
  // "uploadBytesPerSecond", "latencyMs"} from the stored values; the duration
  // counts only when `connected` and a session has started.
  Json liveStatsSnapshot(bool connected) const;

  // The page's "getLiveStats": always answers with a snapshot. Not connected:
  // the stored snapshot at once. Otherwise starts a latency probe when due and
  // samples the core's counters (GET /connections, 1.5 s); a poll while a
  // sample is in flight gets the stored values. The completion runs on the
  // calling thread when no request is made, else on the HTTP transport's
  // thread.
  void getLiveStats(Completion<Json> resolve);

  // Starts a latency delay test of the remembered group (when none, the one
  // the core's node list gives: see resolveDelayTestTarget)
  // unless one is in flight or the last one started less than 15 s ago. The
  // answer is stored on the HTTP transport's thread; a failure keeps the last
  // latency.
  void triggerLiveStatsLatencyProbeIfNeeded();

  // Fields of the current session (for tests and diagnostics).
  struct State {
    std::optional<Scheduler::TimePoint> connectedAt;
    std::optional<Scheduler::TimePoint> lastSampleAt;
    int64_t lastDownloadTotal = 0;
    int64_t lastUploadTotal = 0;
    int64_t downloadRate = 0;
    int64_t uploadRate = 0;
    int latencyMs = 0;
    std::optional<Scheduler::TimePoint> lastLatencyProbeAt;
    bool latencyInFlight = false;
    bool requestInFlight = false;
    uint64_t generation = 0;
  };
  State state() const;

 private:
  void sendLatencyProbe(const std::string& target, uint64_t generation);
  Json snapshotLocked(bool connected) const;
  void storeSample(uint64_t generation, std::optional<std::pair<int64_t, int64_t>> totals, Completion<Json> resolve);

  ControllerClient& controller_;
  SelectionMemory& selection_;
  const SystemProxyFlags& systemProxy_;
  const Scheduler& clock_;
  const std::string latencyURL_;

  mutable std::mutex mutex_;
  State state_;
};

}  // namespace omra
