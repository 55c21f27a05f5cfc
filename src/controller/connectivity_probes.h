#pragma once
// Proof that traffic really flows before the system proxy is pointed at the
// core: the node check (the core's delay test of the selected group against
// each node-check URL) and the local-proxy check (real requests to each
// local-proxy URL through the core's HTTP proxy on 127.0.0.1). A round of
// probes sends every request at once and ends as soon as its outcome is known,
// cancelling the rest; a check runs a round and, when it fails, one more
// after a short warm-up pause on the scheduler.
//
// Threads: every member may be called from any thread. Completions are called
// exactly once, on the HTTP transport's thread (on the calling thread only
// when no probe URL can be formed). A retry waits on the scheduler; a retry
// that falls due after this object is gone does nothing, and its completion is
// dropped uncalled.
#include <memory>
#include <string>
#include <vector>

#include "base/completion.h"
#include "state/constants.h"

namespace omra {

class ControllerClient;
class HttpTransport;
class Scheduler;
class SelectionMemory;
class WebLog;

class ConnectivityProbes {
 public:
  struct Targets {
    // Reached by the core's delay test through the selected group.
    std::vector<std::string> nodeCheckURLs;
    // Fetched through the local HTTP proxy.
    std::vector<std::string> localProxyCheckURLs;
    // The core's HTTP proxy port on 127.0.0.1.
    int localProxyPort = httpProxyPort;
  };

  // `controller`: its base address carries the delay tests. `transport`: each
  // round runs on an ephemeral session of its own.
  ConnectivityProbes(ControllerClient& controller, HttpTransport& transport, SelectionMemory& selection,
                     Scheduler& scheduler, WebLog& log, Targets targets);
  ~ConnectivityProbes();
  ConnectivityProbes(const ConnectivityProbes&) = delete;
  ConnectivityProbes& operator=(const ConnectivityProbes&) = delete;

  // Whether the selected node carries traffic: up to two rounds of
  // probeSelectedProxyConnectivity, 0.6 s apart.
  void checkSelectedProxyConnectivity(Completion<bool> completion);
  // Whether traffic through the local HTTP proxy gets out: up to two rounds of
  // probeLocalProxyConnectivity, 0.75 s apart.
  void checkLocalProxyConnectivity(Completion<bool> completion);

  // One round of delay tests of the remembered group ("SELECT" when none), 5 s
  // per request: true as soon as one answers with a positive delay. Logs
  // "native.proxy.health: available=B delay=MS probes=N node=GROUP".
  void probeSelectedProxyConnectivity(Completion<bool> completion);
  // One round of GET requests through the local HTTP proxy, 5 s per request
  // and 6 s in all: true as soon as one answers with a status of 200-399. Logs
  // "native.proxy.chain: available=B successes=K probes=N".
  void probeLocalProxyConnectivity(Completion<bool> completion);

  const Targets& targets() const { return targets_; }

 private:
  struct Check;
  void runCheck(std::shared_ptr<Check> check, int attempt);

  ControllerClient& controller_;
  HttpTransport& transport_;
  SelectionMemory& selection_;
  Scheduler& scheduler_;
  WebLog& log_;
  const Targets targets_;
  // Scheduled retries hold this weakly: gone means this object is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace omra
