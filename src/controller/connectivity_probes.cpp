#include "controller/connectivity_probes.h"

#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/http_transport.h"
#include "base/scheduler.h"
#include "controller/controller_client.h"
#include "controller/delay_test.h"
#include "logging/web_log.h"
#include "state/selection_memory.h"

namespace omra {

namespace {

using namespace std::chrono_literals;

// kProbeRequestTimeout goes both to each probe request and to each ephemeral session. The resource
// timeouts are the session's second argument: 5 s for node rounds and 6 s for local rounds.
constexpr auto kProbeRequestTimeout = 5s;
constexpr auto kNodeProbeResourceTimeout = 5s;
constexpr auto kLocalProbeResourceTimeout = 6s;
// runCheck starts at attempt 1 and retries only while attempt is below this, so a check runs at
// most two rounds.
constexpr int kCheckAttempts = 2;

const char* boolText(bool value) { return value ? "true" : "false"; }

// One round of probes sent at once: the first outcome that decides the round
// ends it, cancels the session's other requests and calls the completion.
// Results arrive on the transport's thread, hence the lock.
class ProbeRound : public std::enable_shared_from_this<ProbeRound> {
 public:
  // Called once with the result and the counters, outside the lock.
  using Finish = UniqueFunction<void(bool available, int64_t delay, int successes)>;

  // remaining_ starts at the number of probes, URLs that could not be formed included, because
  // each of those also reports once.
  ProbeRound(std::shared_ptr<HttpSession> session, int probes, Finish finish)
      : session_(std::move(session)), remaining_(probes), finish_(std::move(finish)) {}

  // Sends every request; a URL that cannot be formed counts as failed.
  // `outcome` maps a finished request to its delay (above 0: success).
  // `controller`: the requests go to the core's controller and carry its credential.
  template <class Outcome>
  void start(const std::vector<std::optional<std::string>>& urls, std::chrono::milliseconds timeout, Outcome outcome,
             const ControllerClient* controller = nullptr) {
    // With no URLs, report(0) takes remaining_ from 0 to -1, so the round finishes at once as
    // unavailable and its completion runs on the calling thread.
    if (urls.empty()) report(0);  // nothing to probe: not available
    for (const auto& url : urls) {
      // A fast answer on the transport's thread can also have decided the round already, for
      // example a quick success, and then no further requests are sent.
      if (isFinished()) return;  // decided by a URL that could not be formed
      if (!url) {
        report(0);
        continue;
      }
      HttpRequest request;
      request.url = *url;
      request.timeout = timeout;
      if (controller) controller->authorize(request);
      // Through shared_from_this the callback keeps the round alive until each sent request has
      // answered, so start must be called on a round owned by a shared_ptr.
      session_->send(std::move(request),
                     [self = shared_from_this(), outcome](HttpResult result) { self->report(outcome(result)); });
    }
  }

 private:
  bool isFinished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // A success ends the round at once; a failure ends it only when it is the last outstanding
  // probe. Example with three URLs: a failure takes remaining_ to 2 and returns, then a success
  // finishes the round with available true and successes 1. Any report after that returns early,
  // so finish runs once.
  void report(int64_t delay) {
    Finish finish;
    bool available = false;
    int successes = 0;
    std::shared_ptr<HttpSession> session;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      --remaining_;
      if (delay > 0) ++successes_;
      if (delay <= 0 && remaining_ > 0) return;
      finished_ = true;
      // When the round is unavailable, the delay passed on is the last failure's value, which is 0
      // or below.
      available = delay > 0;
      successes = successes_;
      finish = std::move(finish_);
      // The session and finish are moved out under the lock, so cancelAll and the completion both
      // run without holding it.
      session = std::move(session_);
    }
    session->cancelAll();
    finish(available, delay, successes);
  }

  std::mutex mutex_;
  std::shared_ptr<HttpSession> session_;
  int remaining_;
  int successes_ = 0;
  bool finished_ = false;
  Finish finish_;
};

// Gives the text unchanged when Boost.URL accepts it as an absolute URI, and none otherwise, which
// the round counts as a failed probe.
std::optional<std::string> formedURL(const std::string& url) {
  if (!boost::urls::parse_uri(url)) return std::nullopt;
  return url;
}

}  // namespace

// One check: which probe, how many attempts, the pause and the retry line.
struct ConnectivityProbes::Check {
  bool node = true;
  Completion<bool> completion;
};

ConnectivityProbes::ConnectivityProbes(ControllerClient& controller, HttpTransport& transport,
                                       SelectionMemory& selection, Scheduler& scheduler, WebLog& log, Targets targets)
    : controller_(controller),
      transport_(transport),
      selection_(selection),
      scheduler_(scheduler),
      log_(log),
      targets_(std::move(targets)) {}

ConnectivityProbes::~ConnectivityProbes() = default;

void ConnectivityProbes::probeSelectedProxyConnectivity(Completion<bool> completion) {
  // The group is resolved first, which may cost a GET to the controller; the round is built only
  // once the group's name is known.
  resolveDelayTestTarget(controller_, selection_, [this, completion = std::move(completion)](std::string target) mutable {
    // The count covers every node-check URL, including any that delayTestURL cannot form, because
    // each one reports exactly once.
    const int probes = static_cast<int>(targets_.nodeCheckURLs.size());
    std::vector<std::optional<std::string>> urls;
    for (const auto& url : targets_.nodeCheckURLs) urls.push_back(delayTestURL(controller_.base(), target, url));
    auto round = std::make_shared<ProbeRound>(
        transport_.makeEphemeralSession(kProbeRequestTimeout, kNodeProbeResourceTimeout), probes,
        [this, target, probes, completion = std::move(completion)](bool available, int64_t delay, int) mutable {
          log_.log(std::string("native.proxy.health: available=") + boolText(available) +
                   " delay=" + std::to_string(delay) + " probes=" + std::to_string(probes) + " node=" + target);
          std::move(completion)(available);
        });
    // Delay tests go to the controller, so each request carries its credential. delayOfAnswer
    // turns each answer into the delay that ProbeRound compares with 0.
    round->start(
        urls, kProbeRequestTimeout, [](const HttpResult& result) { return delayOfAnswer(result); }, &controller_);
  });
}

void ConnectivityProbes::probeLocalProxyConnectivity(Completion<bool> completion) {
  const int probes = static_cast<int>(targets_.localProxyCheckURLs.size());
  std::vector<std::optional<std::string>> urls;
  for (const auto& url : targets_.localProxyCheckURLs) urls.push_back(formedURL(url));
  const std::string proxy = "http://127.0.0.1:" + std::to_string(targets_.localProxyPort);
  auto round = std::make_shared<ProbeRound>(
      transport_.makeEphemeralSession(kProbeRequestTimeout, kLocalProbeResourceTimeout, proxy), probes,
      [this, probes, completion = std::move(completion)](bool available, int64_t, int successes) mutable {
        log_.log(std::string("native.proxy.chain: available=") + boolText(available) +
                 " successes=" + std::to_string(successes) + " probes=" + std::to_string(probes));
        std::move(completion)(available);
      });
  // Only the status matters: 200-399 becomes delay 1 (a success), and anything else, transport
  // errors included, becomes 0. No controller credential is added to these requests.
  round->start(urls, kProbeRequestTimeout, [](const HttpResult& result) -> int64_t {
    return result.ok() && result.value().status >= 200 && result.value().status <= 399 ? 1 : 0;
  });
}

void ConnectivityProbes::checkSelectedProxyConnectivity(Completion<bool> completion) {
  // Attempts count from 1, which leaves room for exactly one retry under kCheckAttempts.
  runCheck(std::make_shared<Check>(Check{true, std::move(completion)}), 1);
}

void ConnectivityProbes::checkLocalProxyConnectivity(Completion<bool> completion) {
  runCheck(std::make_shared<Check>(Check{false, std::move(completion)}), 1);
}

void ConnectivityProbes::runCheck(std::shared_ptr<Check> check, int attempt) {
  // After each round: a success or the last attempt ends the check with that answer. Otherwise the
  // retry is logged as attempt/total, for example "1/2", and the next round is scheduled after the
  // pause.
  auto next = [this, check, attempt](bool available) mutable {
    if (available || attempt >= kCheckAttempts) {
      std::move(check->completion)(available);
      return;
    }
    log_.log(std::string(check->node ? "native.proxy.health.warmupRetry: " : "native.proxy.chain.warmupRetry: ") +
             std::to_string(attempt) + "/" + std::to_string(kCheckAttempts));
    const auto pause = check->node ? 600ms : 750ms;
    // The retry holds only a weak handle to lifetime_. If this object is destroyed before the
    // pause ends, the retry returns and the check's completion is dropped uncalled.
    scheduler_.postAfter(pause, [this, alive = std::weak_ptr<int>(lifetime_), check, attempt]() mutable {
      if (!alive.lock()) return;
      runCheck(std::move(check), attempt + 1);
    });
  };
  if (check->node) {
    probeSelectedProxyConnectivity(std::move(next));
  } else {
    probeLocalProxyConnectivity(std::move(next));
  }
}

}  // namespace omra
