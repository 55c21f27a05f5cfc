/*
 * Runs one rule-data update at a time over a fixed list of resources. start, on the main thread,
 * sets the busy flag, stamps the check time and launches one check per resource; each check's
 * completion folds its outcome into the shared Run under its mutex, and the last one posts finish
 * back to the main thread. finish answers directly when every resource failed or nothing changed;
 * otherwise validateAndReload has the core check the files on the scheduler, then reloads the
 * running core, and rolls back every changed file if either step refuses. Each asynchronous step
 * holds alive_ weakly and stops once the object is gone.
 */
#include "ruledata/rule_data_update.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/http_transport.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "logging/web_log.h"
#include "ruledata/rule_data_files.h"
#include "service/restricted_session.h"

namespace omra {

namespace {

// A HEAD carries no body, while a GET carries the whole file, so each gets its own timeout.
constexpr auto kHeadTimeout = std::chrono::seconds(20);
constexpr auto kDownloadTimeout = std::chrono::seconds(45);
constexpr const char* kUserAgent = "clash.meta";

// Wall-clock time as fractional seconds, the unit stored in lastCheckAt.
double secondsSince1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// An absent header stays absent, and a present but empty one becomes absent too, so an empty
// validator is never stored or sent back.
std::optional<std::string> nonEmptyHeader(const HttpResponse& response, const char* name) {
  auto value = response.header(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The declared body size, accepted only when the whole header is a non-negative integer: with
// "12a", stoll stops after 2 of 3 characters and the value is refused; out-of-range text throws
// and is refused too.
std::optional<long long> contentLength(const HttpResponse& response) {
  const auto value = response.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  try {
    size_t used = 0;
    const long long length = std::stoll(*value, &used);
    if (used != value->size() || length < 0) return std::nullopt;
    return length;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isValidHttpURL(const std::string& text) {
  return (text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0) && text.find(' ') == std::string::npos &&
         text.size() > 8;
}

}  // namespace

// One run's record, shared through shared_ptr by every resource callback and the later reload
// steps; pending counts the resources still outstanding, and the completion that brings it to zero
// is the last one.
struct RuleDataUpdate::Run {
  Completion<Result<Json>> completion;
  std::mutex lock;  // guards the three members below while resources complete
  RuleDataUpdateState state;
  std::vector<std::string> changed;
  std::vector<std::string> failed;
  size_t pending = 0;
};

RuleDataUpdate::RuleDataUpdate(std::vector<RuleDataResource> resources, std::filesystem::path stateURL, Parts parts,
                               Hooks hooks)
    : resources_(std::move(resources)),
      stateURL_(std::move(stateURL)),
      parts_(parts),
      session_(parts.transport.makeSession(addressCheckedSessionOptions())),
      hooks_(std::move(hooks)) {}

RuleDataUpdate::~RuleDataUpdate() = default;

void RuleDataUpdate::performRuleDataUpdate(Completion<Result<Json>> completion, const std::string& source) {
  // Posting to the main thread keeps ruleDataUpdateInProgress_ on one thread whatever thread the
  // caller uses; the weak pointer drops the request if the object is destroyed first.
  std::weak_ptr<const bool> alive = alive_;
  parts_.mainThread.post([this, alive, source, completion = std::move(completion)]() mutable {
    if (alive.expired()) return;
    start(std::move(completion), source);
  });
}

void RuleDataUpdate::start(Completion<Result<Json>> completion, const std::string& source) {
  // A request made while the flag is set gets the busy error at once and leaves the current run
  // untouched.
  if (ruleDataUpdateInProgress_) {
    parts_.log.log("native.rules.update.skip.busy");
    std::move(completion)(bridgeError(kRuleUpdateRunningCode, "rule update is already running"));
    return;
  }
  auto run = std::make_shared<Run>();
  std::weak_ptr<const bool> alive = alive_;
  // The run lasts until its answer, the core's check and the reload included:
  // a second run meanwhile would stage files over the ones this run may still
  // have to roll back.
  run->completion = [this, alive, done = std::move(completion)](Result<Json> result) mutable {
    // The flag is cleared through a post because this completion may be called off the main
    // thread, from the reload hook's callback.
    parts_.mainThread.post([this, alive] {
      if (!alive.expired()) ruleDataUpdateInProgress_ = false;
    });
    std::move(done)(std::move(result));
  };
  // Validators are read from disk on each run; a missing or damaged state file starts with empty
  // maps.
  run->state = loadRuleDataUpdateState(stateURL_);
  ruleDataUpdateInProgress_ = true;
  // The check time is saved before any download starts, so it records the attempt whatever the
  // downloads do.
  run->state.lastCheckAt = secondsSince1970();
  saveRuleDataUpdateState(run->state, stateURL_, parts_.log);
  parts_.log.log("native.rules.update.start: " + source);

  // Each resource is checked against this copy rather than run->state, because completions on
  // other threads rewrite run->state under the lock while the loop is still launching checks.
  const RuleDataUpdateState loaded = run->state;
  // pending holds the full count before the first launch, so an early completion cannot bring it
  // to zero while later resources have not started.
  run->pending = resources_.size();
  for (const auto& resource : resources_) {
    updateRuleDataResource(resource, loaded, [this, alive, run, name = resource.name](RuleDataFetchOutcome outcome) {
      bool last = false;
      {
        std::lock_guard guard(run->lock);
        // Validators describe the file we hold: a refused download leaves the
        // stored ones as they were, so the next run asks for that file again.
        if (outcome.ok && outcome.etag && !outcome.etag->empty()) run->state.etags[name] = *outcome.etag;
        if (outcome.ok && outcome.lastModified && !outcome.lastModified->empty())
          run->state.lastModified[name] = *outcome.lastModified;
        if (outcome.changed) run->changed.push_back(name);
        if (!outcome.ok) run->failed.push_back(name);
        // Exactly one completion sees zero, and only that one goes on.
        last = --run->pending == 0;
      }
      // The last completion returns to the main thread, where the busy flag and finish live.
      if (!last || alive.expired()) return;
      parts_.mainThread.post([this, alive, run] {
        if (!alive.expired()) finish(run);
      });
    });
  }
}

void RuleDataUpdate::finish(std::shared_ptr<Run> run) {
  const size_t total = resources_.size();
  // Report the names in list order, whatever order the downloads ended in.
  auto inListOrder = [&](std::vector<std::string>& names) {
    std::vector<std::string> ordered;
    for (const auto& r : resources_)
      if (std::find(names.begin(), names.end(), r.name) != names.end()) ordered.push_back(r.name);
    names = std::move(ordered);
  };
  inListOrder(run->changed);
  inListOrder(run->failed);
  // Every resource failed, for example with no network: the state is saved as loaded and the run
  // fails with kRuleUpdateFailedCode without touching the core.
  if (run->failed.size() == total) {
    saveRuleDataUpdateState(run->state, stateURL_, parts_.log);
    parts_.log.log("native.rules.update.error: all " + std::to_string(total));
    std::move(run->completion)(bridgeError(kRuleUpdateFailedCode, "rule update failed"));
    return;
  }
  // Some failures alone do not stop the run: with 2 of 19 failed the log reads "partial: 2/19" and
  // the changed files go on to the check.
  if (!run->failed.empty()) {
    parts_.log.log("native.rules.update.partial: " + std::to_string(run->failed.size()) + "/" +
                   std::to_string(total));
  }
  // Nothing was replaced, because every file was current, answered 304 or failed: the validators
  // gathered in this run are saved, and the core is neither checked nor reloaded.
  if (run->changed.empty()) {
    saveRuleDataUpdateState(run->state, stateURL_, parts_.log);
    parts_.log.log("native.rules.update.nochange");
    std::move(run->completion)(Json{{"checked", total},
                                    {"changed", 0},
                                    {"failed", run->failed.size()},
                                    {"updated", false},
                                    {"recent", false},
                                    {"reloaded", false}});
    return;
  }
  validateAndReload(std::move(run));
}

// Restores each file this run replaced and forgets those resources' validators, so the next run
// checks them by HEAD or a full download instead of trusting validators that describe a file no
// longer in place.
void RuleDataUpdate::rollback(Run& run) {
  rollbackRuleData(run.changed, resources_, parts_.log);
  for (const auto& name : run.changed) {
    run.state.etags.erase(name);
    run.state.lastModified.erase(name);
  }
  saveRuleDataUpdateState(run.state, stateURL_, parts_.log);
}

void RuleDataUpdate::validateAndReload(std::shared_ptr<Run> run) {
  std::weak_ptr<const bool> alive = alive_;
  // The core's check blocks while it runs: keep it off the main thread.
  parts_.scheduler.post([this, alive, run] {
    if (alive.expired()) return;
    // A missing hook counts as acceptance, and any std::exception thrown by it counts as refusal.
    bool accepted = true;
    try {
      if (hooks_.validateCurrentRuleData) hooks_.validateCurrentRuleData();
    } catch (const std::exception&) {
      accepted = false;
    }
    // The verdict goes back to the main thread, where rollback and the state file are handled.
    parts_.mainThread.post([this, alive, run, accepted] {
      if (alive.expired()) return;
      if (!accepted) {
        rollback(*run);
        parts_.log.log("native.rules.update.rollback: validation");
        std::move(run->completion)(bridgeError(kRuleDataInvalidCode, "updated rule data failed validation"));
        return;
      }
      // The validators learned in this run are saved only after the core accepts the new files.
      saveRuleDataUpdateState(run->state, stateURL_, parts_.log);
      parts_.log.log("native.rules.update.changed: " + std::to_string(run->changed.size()));
      hotReloadRulesIfRunning([this, alive, run](std::optional<bool> reloaded) {
        auto summary = [&](bool took) {
          return Json{{"checked", resources_.size()},
                      {"changed", run->changed.size()},
                      {"failed", run->failed.size()},
                      {"updated", true},
                      {"recent", false},
                      {"reloaded", took}};
        };
        if (alive.expired()) return;
        // nullopt means the controller did not answer, so the files stay staged for the core's
        // next start and reloaded is false; true means the reload took.
        if (!reloaded || *reloaded) {
          std::move(run->completion)(summary(reloaded.value_or(false)));
          return;
        }
        // Put the files back on the main thread, where the run's state lives.
        parts_.mainThread.post([this, alive, run] {
          if (alive.expired()) return;
          rollback(*run);
          parts_.log.log("native.rules.update.rollback: hot-reload");
          // After the rollback the core is reloaded on the restored files, and the run fails with
          // kRuleReloadFailedCode whatever that reload reports.
          hooks_.reloadOrRestart([run](bool) {
            std::move(run->completion)(bridgeError(kRuleReloadFailedCode, "rule hot reload failed"));
          });
        });
      });
    });
  });
}

void RuleDataUpdate::hotReloadRulesIfRunning(Completion<std::optional<bool>> completion) {
  // One completion is shared by both nested hook callbacks; each path through them calls it once.
  auto shared = std::make_shared<Completion<std::optional<bool>>>(std::move(completion));
  hooks_.isControllerReady([this, shared](bool ready) {
    if (!ready) {
      parts_.log.log("native.rules.update.staged.nextStart");
      std::move(*shared)(std::nullopt);
      return;
    }
    hooks_.reloadOrRestart([this, shared](bool ok) {
      parts_.log.log(ok ? "native.rules.update.hotReload.ok" : "native.rules.update.hotReload.deferred");
      std::move(*shared)(ok);
    });
  });
}

void RuleDataUpdate::updateRuleDataResource(const RuleDataResource& resource, const RuleDataUpdateState& state,
                                            Completion<RuleDataFetchOutcome> completion) {
  // A resource with an unusable URL fails at once with the default outcome (ok false) and no
  // request is sent.
  if (!isValidHttpURL(resource.remoteURL)) {
    std::move(completion)(RuleDataFetchOutcome{});
    return;
  }
  // An empty stored validator counts as absent.
  auto stored = [](const std::map<std::string, std::string>& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() || it->second.empty() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto etag = stored(state.etags, resource.name);
  auto modified = stored(state.lastModified, resource.name);
  std::error_code ec;
  // ec is set when the live file is missing or its size cannot be read.
  const auto size = std::filesystem::file_size(resource.destination, ec);
  // With a stored validator, or with no file size to compare against, the resource goes straight
  // to the GET.
  if (etag || modified || ec) {
    downloadRuleDataResource(resource, resource.remoteURL, std::move(etag), std::move(modified),
                             std::move(completion));
    return;
  }
  // Validators unknown, file present: a HEAD tells whether the file is the
  // current one without transferring it.
  HttpRequest head;
  head.method = "HEAD";
  head.url = resource.remoteURL;
  head.headers = {{"User-Agent", kUserAgent}};
  head.timeout = kHeadTimeout;
  std::weak_ptr<const bool> alive = alive_;
  session_->send(std::move(head), [this, alive, resource, size, completion = std::move(completion)](
                                            HttpResult result) mutable {
    if (alive.expired()) {
      std::move(completion)(RuleDataFetchOutcome{});
      return;
    }
    if (result.ok()) {
      const HttpResponse& response = result.value();
      const auto length = contentLength(response);
      // The live file counts as current only on a 2xx HEAD whose Content-Length is at least 1 and
      // equals its size: a 1000-byte file with Content-Length 1000 is kept, while 999 or no header
      // leads to a full download.
      if (response.status >= 200 && response.status <= 299 && length && *length >= 1 &&
          static_cast<unsigned long long>(*length) == size) {
        // A kept file reports ok but not changed, and the HEAD's validators are stored, so later
        // runs use a conditional GET.
        std::move(completion)(RuleDataFetchOutcome{nonEmptyHeader(response, "ETag"),
                                                   nonEmptyHeader(response, "Last-Modified"), false, true});
        return;
      }
    }
    // A failed HEAD, any other status or a size mismatch falls back to a GET without validators.
    downloadRuleDataResource(resource, resource.remoteURL, std::nullopt, std::nullopt, std::move(completion));
  });
}

void RuleDataUpdate::downloadRuleDataResource(const RuleDataResource& resource, const std::string& url,
                                              std::optional<std::string> etag, std::optional<std::string> modified,
                                              Completion<RuleDataFetchOutcome> completion) {
  HttpRequest get;
  get.url = url;
  get.headers = {{"User-Agent", kUserAgent}};
  // The stored validators let the server answer 304 without sending a body.
  if (etag) get.headers.emplace_back("If-None-Match", *etag);
  if (modified) get.headers.emplace_back("If-Modified-Since", *modified);
  get.timeout = kDownloadTimeout;
  std::weak_ptr<const bool> alive = alive_;
  session_->send(std::move(get), [this, alive, resource, completion = std::move(completion)](
                                           HttpResult result) mutable {
    if (alive.expired()) {
      std::move(completion)(RuleDataFetchOutcome{});
      return;
    }
    RuleDataFetchOutcome outcome;
    if (result.ok()) {
      // Validators are taken from any response, but start() stores them only for outcomes marked
      // ok.
      outcome.etag = nonEmptyHeader(result.value(), "ETag");
      outcome.lastModified = nonEmptyHeader(result.value(), "Last-Modified");
    }
    // A 304 means the held file is current: ok, but not changed.
    if (result.ok() && result.value().status == 304) {
      outcome.ok = true;
      std::move(completion)(std::move(outcome));
      return;
    }
    // A 2xx body must also pass isValidRuleData, meaning the size floor and, for rule sets, the
    // format check; anything else leaves the file alone and reports a failure.
    const bool good = result.ok() && result.value().status >= 200 && result.value().status <= 299 &&
                      isValidRuleData(result.value().body, resource);
    if (!good) {
      parts_.log.log("native.rules.update.file.error: " + resource.name);
      std::move(completion)(std::move(outcome));
      return;
    }
    // Writing files blocks: leave the transport's thread to other transfers.
    auto body = std::make_shared<std::string>(std::move(result).value().body);
    parts_.scheduler.post([this, alive, resource, body, outcome = std::move(outcome),
                           completion = std::move(completion)]() mutable {
      if (alive.expired()) {
        std::move(completion)(RuleDataFetchOutcome{});
        return;
      }
      try {
        // changed comes from storeRuleDataFile; if that throws, this resource fails with changed
        // false, so a later rollback leaves it alone.
        outcome.changed = storeRuleDataFile(resource, *body);
        outcome.ok = true;
      } catch (const std::exception&) {
        parts_.log.log("native.rules.update.file.write.error: " + resource.name);
        outcome.changed = false;
        outcome.ok = false;
      }
      std::move(completion)(std::move(outcome));
    });
  });
}

}  // namespace omra
