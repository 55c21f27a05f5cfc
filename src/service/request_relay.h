#pragma once
// The page's "httpRequest": its requests to the service's panel and to the
// local controller, checked against the allow-list, stripped of unwanted
// headers, sent without following redirects and answered as a plain record
// {"status", "statusText", "headers", "body"}. On the way it puts the
// subscription address handed out by the panel on record and hides it (and
// every other credential of the subscription) from the page, and records a
// routing-mode change made through the controller.
#include <functional>
#include <string>

#include "base/completion.h"
#include "base/http_types.h"
#include "base/json.h"
#include "base/result.h"

namespace omra {

class ControllerClient;
class NetworkTrust;
class RestrictedSessionHolder;
class Scheduler;
class SettingsStore;
class SubscriptionSource;
class WebLog;

// Error codes (domain "NativeBridge").
inline constexpr int kRelayInvalidRequestCode = 3;  // "invalid request"
inline constexpr int kRelayNotAllowedCode = 67;     // "remote request is not allowed"
inline constexpr int kRelayBodyTooLargeCode = 68;   // "request body is too large"
inline constexpr int kRelayFailedCode = 69;         // "local controller request failed" / "remote request failed"

class RequestRelay {
 public:
  struct Parts {
    RestrictedSessionHolder& sessions;
    NetworkTrust& trust;
    SubscriptionSource& subscriptions;
    SettingsStore& settings;
    ControllerClient& controller;
    Scheduler& scheduler;
    WebLog& log;
    // The remembered selector group (for "/proxies/SELECT"). Any thread.
    std::function<std::string()> rememberedGroup;
  };
  explicit RequestRelay(Parts parts);

  // The command: `args` is the page's argument list, its first element the
  // request {"method", "target", "path", "url", "headers", "body"}. Refusals
  // (codes 3, 67, 68) complete at once on the calling thread; answers and
  // transport failures (code 69) complete on a scheduler thread. A mode
  // change that the controller accepted is stored after the completion.
  void httpRequest(const Json& args, Completion<Result<Json>> completion);

 private:
  struct Sent;
  void answer(Sent sent, HttpResult result);

  Parts parts_;
};

}  // namespace omra
