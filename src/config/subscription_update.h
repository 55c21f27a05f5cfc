#pragma once
// The subscription update: the source address (the one named, when it may be
// fetched, else the address on record), the download with at most three
// attempts, then the pipeline: normalize, have the core check it, store the
// raw and normalized texts and the runtime file, reload the core; when the
// core does not come up, every file goes back as it was and the core is
// restarted on it.
//
// Threads: may be called from any thread. The download answers on the HTTP
// transport's thread; retries wait on the Scheduler; the core's check and the
// file writes run on the Scheduler's background threads. The completion is
// called exactly once, on one of those threads (or on the calling thread when
// no source is available).
#include <memory>
#include <string>

#include "base/completion.h"
#include "base/json.h"
#include "base/result.h"

namespace omra {

class ConfigValidator;
class CoreLifecycle;
class NodeSelection;
class ProtectedStorage;
class RestrictedSessionHolder;
class RuntimeConfigFiles;
class Scheduler;
class SettingsStore;
class StoredSubscription;
class SubscriptionSource;
class WebLog;
struct HttpResponse;
struct Locations;

class SubscriptionUpdate {
 public:
  struct Parts {
    Scheduler& scheduler;
    RestrictedSessionHolder& sessions;
    SubscriptionSource& source;
    StoredSubscription& stored;
    ConfigValidator& validator;
    ProtectedStorage& storage;
    RuntimeConfigFiles& runtime;
    CoreLifecycle& core;
    NodeSelection& nodes;
    SettingsStore& settings;
    const Locations& locations;
    WebLog& log;
  };

  explicit SubscriptionUpdate(Parts parts);

  // Downloads the subscription named by the first argument (or the one on
  // record) and makes it the running configuration. Resolves true; rejects
  // with code 1 (no source), 70 (network), the HTTP status (refused), 40 (not
  // UTF-8), the check's error, a write error, or 41 (the core did not start on
  // it; the previous configuration is back).
  void updateSubscription(const Json& args, Completion<Result<Json>> completion);

 private:
  void fetch(std::string source, int attempt, Completion<Result<Json>> completion);
  void retryLater(std::string source, int attempt, const HttpResponse* response, Completion<Result<Json>> completion);
  void install(std::string body, Completion<Result<Json>> completion);

  Parts parts_;
  // Delayed work holds a weak reference and does nothing once this is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace omra
