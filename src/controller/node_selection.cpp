/*
 * Carries out the page's node commands against the core's controller: fetching the proxy map and
 * applying, remembering and reapplying a selection. getServers, getServersForPage and setProxy
 * first ask ensureMihomoRunning_ for a running core, then chain controller requests through moved
 * completions. A selection is sent only to a group confirmed to be a selector; a refusal searches
 * the current map for another selector listing the node. setProxy remembers the group that finally
 * took it, and in global mode also sends the node to GLOBAL.
 */
#include "controller/node_selection.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.h"
#include "controller/controller_client.h"
#include "controller/node_list.h"
#include "controller/node_list_literal.h"
#include "core/core_contract.h"
#include "logging/web_log.h"
#include "state/constants.h"
#include "state/json_file.h"
#include "state/selection_memory.h"
#include "state/settings_store.h"

namespace omra {

// An empty ensureMihomoRunning is treated below as a core that cannot be run.
NodeSelection::NodeSelection(ControllerClient& controller, SettingsStore& settings, SelectionMemory& selection,
                             WebLog& log, EnsureRunning ensureMihomoRunning)
    : controller_(controller),
      settings_(settings),
      selection_(selection),
      log_(log),
      ensureMihomoRunning_(std::move(ensureMihomoRunning)) {}

void NodeSelection::withRunningCore(UniqueFunction<void()> road, Completion<Json> noCore) {
  // Exactly one of the two branches runs, so a completion they share is called once.
  auto answer = [this, road = std::move(road), noCore = std::move(noCore)](bool running) mutable {
    if (!running) {
      log_.log("native.getServers.noRunnableConfig");
      // No core answers with an empty object, unlike a failed request, which answers false.
      std::move(noCore)(Json::object());
      return;
    }
    road();
  };
  if (!ensureMihomoRunning_) {
    answer(false);
    return;
  }
  ensureMihomoRunning_(std::move(answer));
}

Json NodeSelection::serversFrom(JsonResult result) {
  if (!result.ok()) {
    log_.log("native.getServers.error: " + result.error().description());
    return Json(false);
  }
  Json& answer = result.value();
  // find is only called on an object; for anything else the end iterator stands for no "proxies".
  auto proxies = answer.is_object() ? answer.find("proxies") : answer.end();
  if (!answer.is_object() || proxies == answer.end()) {
    log_.log("native.getServers.empty");
    return Json(false);
  }
  // The remembered group steers which group is aliased as the selector group.
  Json normalized = normalizeProxiesForClient(std::move(*proxies), selection_.get().group, log_);
  log_.log("native.getServers.ok: " + proxySummary(normalized));
  return normalized;
}

void NodeSelection::getServers(Completion<Json> completion) {
  // Shared because both branches capture the completion, while withRunningCore calls only one of
  // them.
  auto shared = std::make_shared<Completion<Json>>(std::move(completion));
  withRunningCore(
      [this, shared] {
        controller_.httpJSON("GET", controller_.url(core::kProxiesPath), std::nullopt,
                             [this, shared](JsonResult result) { std::move(*shared)(serversFrom(std::move(result))); });
      },
      [shared](Json empty) { std::move(*shared)(std::move(empty)); });
}

void NodeSelection::getServersForPage(Completion<PageServers> completion) {
  auto shared = std::make_shared<Completion<PageServers>>(std::move(completion));
  withRunningCore(
      [this, shared] {
        controller_.send("GET", controller_.url(core::kProxiesPath), std::nullopt, [this, shared](HttpResult result) {
          // The literal road is taken only for a 2xx answer with a body; anything else, and any
          // answer the literal reader refuses, goes through the tree road, which logs the error or
          // emptiness.
          if (result.ok() && result.value().status >= 200 && result.value().status <= 299 &&
              !result.value().body.empty()) {
            if (auto rendered = renderNormalizedProxies(result.value().body, selection_.get().group, log_)) {
              log_.log("native.getServers.ok: " + rendered->summary);
              std::move(*shared)(std::move(rendered->literal));
              return;
            }
          }
          std::move(*shared)(serversFrom(controllerJSONResult(std::move(result))));
        });
      },
      [shared](Json empty) { std::move(*shared)(std::move(empty)); });
}

void NodeSelection::setProxy(const Json& args, Completion<Result<Json>> completion) {
  SetProxyArgs target = parseSetProxyArgs(args);
  // A missing name fails before the core is even started.
  if (target.name.empty()) {
    log_.log("native.setProxy.missingName");
    std::move(completion)(Json(false));
    return;
  }
  auto afterEnsure = [this, target = std::move(target), completion = std::move(completion)](bool running) mutable {
    if (!running) {
      log_.log("native.setProxy.noController");
      std::move(completion)(Json(false));
      return;
    }
    // A copy, since the name is still needed after target's group is moved into the call.
    const std::string name = target.name;
    selectProxy(std::move(target.group), name,
                [this, name, completion = std::move(completion)](Result<std::string> selected) mutable {
                  if (!selected.ok()) {
                    std::move(completion)(selected.error());
                    return;
                  }
                  // The group that accepted the node, which may be a fallback rather than the one
                  // asked for.
                  const std::string& group = selected.value();
                  selection_.set({group, name});
                  // A failed save is only logged, so the selection still succeeds.
                  saveLastSelectedProxy(group, name);
                  syncGlobalSelectionIfNeeded(name, false, [completion = std::move(completion)](Outcome outcome) mutable {
                    // A failed GLOBAL sync is answered as its error, though the group selection
                    // has already been applied and saved.
                    if (outcome) {
                      std::move(completion)(std::move(*outcome));
                    } else {
                      std::move(completion)(Json(true));
                    }
                  });
                });
  };
  if (!ensureMihomoRunning_) {
    afterEnsure(false);
    return;
  }
  ensureMihomoRunning_(std::move(afterEnsure));
}

void NodeSelection::selectProxy(std::string group, std::string name, Completion<Result<std::string>> completion) {
  selectProxyAvoiding(std::move(group), std::move(name), {}, std::move(completion));
}

void NodeSelection::readIsSelector(const std::string& group, Completion<Result<bool>> completion) {
  // Request errors pass through unchanged; only a readable item is judged by its type.
  controller_.httpJSON("GET", controller_.url(core::proxyPath(percentEncodePathComponent(group))), std::nullopt,
                       [completion = std::move(completion)](JsonResult item) mutable {
                         if (!item.ok()) {
                           std::move(completion)(item.error());
                         } else {
                           std::move(completion)(isSelectorItem(item.value()));
                         }
                       });
}

// `tried`: the groups this chain has already been refused in. A fallback
// never goes back to one of them, so the chain ends even when the core's
// answers change between attempts.
void NodeSelection::selectProxyAvoiding(std::string group, std::string name, std::vector<std::string> tried,
                                        Completion<Result<std::string>> completion) {
  log_.log("native.setProxy.try: group=" + group + " name=" + name);
  readIsSelector(group, [this, group, name, tried = std::move(tried),
                         completion = std::move(completion)](Result<bool> selector) mutable {
    // A group that cannot be read and a group that is not a selector are both retried elsewhere,
    // the latter with kNotASelectorCode.
    if (!selector.ok() || !selector.value()) {
      Error failure = selector.ok() ? bridgeError(kNotASelectorCode, "not a selector group: " + group) : selector.error();
      retryInSelectorHolding(group, name, std::move(failure), std::move(tried), std::move(completion));
      return;
    }
    controller_.httpJSON(
        "PUT", controller_.url(core::proxyPath(percentEncodePathComponent(group))), core::selectProxyBody(name),
        [this, group, name, tried = std::move(tried), completion = std::move(completion)](JsonResult result) mutable {
          if (!result.ok()) {
            retryInSelectorHolding(group, name, result.error(), std::move(tried), std::move(completion));
            return;
          }
          // Success is reported only after the controller's closeConnections call has finished.
          controller_.closeConnections([this, group, name, completion = std::move(completion)]() mutable {
            log_.log("native.setProxy.ok: group=" + group + " name=" + name);
            std::move(completion)(group);
          });
        });
  });
}

void NodeSelection::retryInSelectorHolding(std::string group, std::string name, Error failure,
                                           std::vector<std::string> tried,
                                           Completion<Result<std::string>> completion) {
  // Each step adds the refused group, so a chain visits each group at most once and ends. Example:
  // SELECT refused, Proxy found and refused, the search finds Proxy again: it is in tried, so
  // Proxy's refusal is reported.
  tried.push_back(std::move(group));
  findSelectorGroup(name, [this, name, failure = std::move(failure), tried = std::move(tried),
                           completion = std::move(completion)](std::optional<std::string> found) mutable {
    if (found && std::find(tried.begin(), tried.end(), *found) == tried.end()) {
      log_.log("native.setProxy.fallback: " + *found);
      selectProxyAvoiding(*found, name, std::move(tried), std::move(completion));
      return;
    }
    // The reported error is this step's refusal, not anything about the search.
    log_.log("native.setProxy.error: " + failure.description());
    std::move(completion)(std::move(failure));
  });
}

void NodeSelection::findSelectorGroup(std::string name, Completion<std::optional<std::string>> completion) {
  controller_.httpJSON("GET", controller_.url(core::kProxiesPath), std::nullopt,
                       [name = std::move(name), completion = std::move(completion)](JsonResult result) mutable {
                         // Any failure, a non-object answer or no "proxies" gives none, which ends
                         // the retry chain.
                         std::optional<std::string> group;
                         if (result.ok() && result.value().is_object()) {
                           const Json& answer = result.value();
                           if (auto proxies = answer.find("proxies"); proxies != answer.end()) {
                             group = selectorGroupContaining(*proxies, name);
                           }
                         }
                         std::move(completion)(std::move(group));
                       });
}

void NodeSelection::saveLastSelectedProxy(const std::string& group, const std::string& name) {
  try {
    // The whole settings file is read and written back, so its other keys are kept; any exception
    // is logged and swallowed.
    Json settings = settings_.readSettings();
    settings["lastSelectedProxyGroup"] = group;
    settings["lastSelectedProxyName"] = name;
    writeJSON(settings, settings_.settingsURL());
  } catch (const std::exception& error) {
    log_.log(std::string("native.settings.saveSelected.error: ") + error.what());
  }
}

void NodeSelection::syncGlobalSelectionIfNeeded(std::string name, bool force, Completion<Outcome> completion) {
  // `force` bypasses the mode check; no outcome means success, including when nothing was sent.
  if (!force && settings_.readModeSetting() != "global") {
    std::move(completion)(std::nullopt);
    return;
  }
  // GLOBAL gets the trimmed name; a blank one skips the sync.
  const std::string trimmed = trimWhitespaceAndNewlines(name);
  if (trimmed.empty()) {
    std::move(completion)(std::nullopt);
    return;
  }
  log_.log("native.global.sync.try: name=" + name);
  // Logs the outcome once, for both a failed read and the PUT's result, before passing it on.
  auto report = [this, name](Outcome outcome, Completion<Outcome> done) {
    log_.log(outcome ? "native.global.sync.error: " + outcome->description() : "native.global.sync.ok: name=" + name);
    std::move(done)(std::move(outcome));
  };
  readIsSelector(core::kGlobalGroup, [this, trimmed, report,
                                      completion = std::move(completion)](Result<bool> selector) mutable {
    if (!selector.ok()) return report(selector.error(), std::move(completion));
    // A GLOBAL that is not a selector is skipped as a success, not an error.
    if (!selector.value()) {
      log_.log("native.global.sync.skip: GLOBAL is not a selector");
      std::move(completion)(std::nullopt);
      return;
    }
    controller_.httpJSON("PUT", controller_.url(core::proxyPath(percentEncodePathComponent(core::kGlobalGroup))),
                         core::selectProxyBody(trimmed),
                         [report, completion = std::move(completion)](JsonResult result) mutable {
                           report(result.ok() ? Outcome() : Outcome(result.error()), std::move(completion));
                         });
  });
}

void NodeSelection::reapplyLastSelectedProxyIfNeeded(Completion<> completion) {
  const SelectionMemory::Value last = selection_.get();
  // No remembered group means the selector group; no name means nothing is sent.
  std::string group = last.group.empty() ? std::string(selectorGroup) : last.group;
  const std::string name = trimWhitespaceAndNewlines(last.name);
  if (name.empty()) {
    std::move(completion)();
    return;
  }
  selectProxy(std::move(group), name,
              [this, name, completion = std::move(completion)](Result<std::string> selected) mutable {
                // Failures end quietly: the completion carries no result, and only a GLOBAL sync
                // error is logged.
                if (!selected.ok()) {
                  std::move(completion)();
                  return;
                }
                syncGlobalSelectionIfNeeded(name, false, [this, completion = std::move(completion)](Outcome outcome) mutable {
                  if (outcome) log_.log("native.global.sync.reapply.error: " + outcome->description());
                  std::move(completion)();
                });
              });
}

}  // namespace omra
