#pragma once
// The rule-data update the page asks for ("updateRules"): every resource is
// checked against its download location with HTTP validators (HEAD for a file
// whose validators are not known yet, conditional GET otherwise), what changed
// is validated and staged beside the live file, the stored configuration is
// checked by the core with the new files, the running core reloads them, and
// every replacement of the run is undone when the check or the reload fails.
//
// Threads: performRuleDataUpdate may be called from any thread; the run's
// bookkeeping happens on the main thread; downloads complete on the HTTP
// transport's thread; file staging and the core's check run on the
// Scheduler's background threads. The completion is called exactly once: on
// the main thread, or on the thread of the reload hook's callback when a hot
// reload was attempted.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/completion.h"
#include "base/json.h"
#include "base/result.h"
#include "ruledata/rule_data_resources.h"
#include "ruledata/rule_data_state.h"

namespace omra {

class HttpSession;
class HttpTransport;
class MainThread;
class Scheduler;
class WebLog;

// The update's own failures (the page maps their texts to words).
inline constexpr int kRuleUpdateRunningCode = 76;
inline constexpr int kRuleUpdateFailedCode = 77;
inline constexpr int kRuleDataInvalidCode = 78;
inline constexpr int kRuleReloadFailedCode = 79;

// What one resource's check came to.
struct RuleDataFetchOutcome {
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
  bool changed = false;
  bool ok = false;
};

class RuleDataUpdate {
 public:
  struct Hooks {
    // Throws when the core refuses the stored configuration with the files as
    // they are now. Blocks; called on a background thread.
    std::function<void()> validateCurrentRuleData;
    // Whether the core's controller answers.
    std::function<void(Completion<bool>)> isControllerReady;
    // Applies the files to the running core (reload, else restart).
    std::function<void(Completion<bool>)> reloadOrRestart;
  };
  struct Parts {
    MainThread& mainThread;
    Scheduler& scheduler;
    // The downloads' session is made here: it follows redirects, and every
    // hop is refused at connect time when it goes to a loopback, private or
    // otherwise local address (addressCheckedSessionOptions).
    HttpTransport& transport;
    WebLog& log;
  };

  RuleDataUpdate(std::vector<RuleDataResource> resources, std::filesystem::path stateURL, Parts parts, Hooks hooks);
  ~RuleDataUpdate();
  RuleDataUpdate(const RuleDataUpdate&) = delete;
  RuleDataUpdate& operator=(const RuleDataUpdate&) = delete;

  // Resolves with the update summary {"checked", "changed", "failed",
  // "updated", "recent", "reloaded"} or fails with 76 (a run is in progress),
  // 77 (every resource failed), 78 (the core refused the new data; every file
  // of the run is back) or 79 (the running core did not take the new data;
  // every file is back and the core was reloaded on them).
  void performRuleDataUpdate(Completion<Result<Json>> completion, const std::string& source = "manual");

  // One resource's check and download; the completion runs on the HTTP
  // transport's thread or a background thread.
  void updateRuleDataResource(const RuleDataResource& resource, const RuleDataUpdateState& state,
                              Completion<RuleDataFetchOutcome> completion);

  const std::vector<RuleDataResource>& resources() const { return resources_; }

 private:
  struct Run;
  void start(Completion<Result<Json>> completion, const std::string& source);
  void finish(std::shared_ptr<Run> run);
  void validateAndReload(std::shared_ptr<Run> run);
  void hotReloadRulesIfRunning(Completion<std::optional<bool>> completion);
  void downloadRuleDataResource(const RuleDataResource& resource, const std::string& url,
                                std::optional<std::string> etag, std::optional<std::string> modified,
                                Completion<RuleDataFetchOutcome> completion);
  void rollback(Run& run);

  std::vector<RuleDataResource> resources_;
  std::filesystem::path stateURL_;
  Parts parts_;
  std::shared_ptr<HttpSession> session_;
  Hooks hooks_;
  bool ruleDataUpdateInProgress_ = false;  // main thread only; true until a run has answered
  // Expires with this object: work in flight holds it weakly.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace omra
