/*
 * Builds the controller URLs for delay tests, reads their answers, and picks which group the tests
 * go through. delayTestURL forms one test request and delayOfAnswer reads its delay.
 * delayTestTarget picks the group from the remembered selection alone. resolveDelayTestTarget
 * instead asks the controller's proxy list when nothing specific is remembered.
 */
#include "controller/delay_test.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/json.h"
#include "controller/controller_client.h"
#include "controller/node_list.h"
#include "core/core_contract.h"
#include "state/constants.h"
#include "state/selection_memory.h"

namespace omra {

std::optional<std::string> delayTestURL(std::string_view controllerBase, std::string_view proxyName,
                                        std::string_view targetURL) {
  // The name is percent-encoded first, so spaces or slashes in it stay within one path segment.
  const std::string text = std::string(controllerBase) + core::proxyDelayPath(percentEncodePathComponent(proxyName));
  auto parsed = boost::urls::parse_uri(text);  // a view into `text`
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  // params().append escapes each value, so a target URL with its own "?" or "&" stays a single
  // parameter value.
  url.params().append({core::kDelayTimeoutItem, std::to_string(kDelayTestTimeoutMs)});
  url.params().append({core::kDelayURLItem, targetURL});
  return std::string(url.buffer());
}

std::string delayTestTarget(const SelectionMemory& selection) {
  std::string group = selection.get().group;
  // Synchronous: no controller lookup, and an empty group falls back to selectorGroup.
  return group.empty() ? std::string(selectorGroup) : group;
}

void resolveDelayTestTarget(ControllerClient& controller, const SelectionMemory& selection,
                            Completion<std::string> completion) {
  std::string group = selection.get().group;
  // "SELECT" is also what the settings hold before the user picked anything.
  if (!group.empty() && group != selectorGroup) {
    std::move(completion)(std::move(group));
    return;
  }
  // A transport error, a non-object answer, a missing "proxies" key or no group found by
  // defaultSelectorGroup all fall back to selectorGroup, so the completion always receives a name.
  controller.httpJSON("GET", controller.url(core::kProxiesPath), std::nullopt,
                      [completion = std::move(completion)](JsonResult result) mutable {
                        std::optional<std::string> found;
                        if (result.ok() && result.value().is_object()) {
                          if (auto proxies = result.value().find("proxies"); proxies != result.value().end()) {
                            found = defaultSelectorGroup(*proxies);
                          }
                        }
                        std::move(completion)(found ? std::move(*found) : std::string(selectorGroup));
                      });
}

int64_t delayOfAnswer(const HttpResult& result) {
  if (!result.ok()) return 0;
  const HttpResponse& response = result.value();
  // Transport errors and non-2xx statuses give 0, which ProbeRound counts as a failed probe.
  if (response.status < 200 || response.status > 299) return 0;
  // Parsing without exceptions turns a malformed body into a discarded value and delay 0, with
  // nothing thrown on the transport's thread.
  const Json answer = Json::parse(response.body, nullptr, false);
  return answer.is_discarded() ? 0 : core::delayFromAnswer(answer);
}

}  // namespace omra
