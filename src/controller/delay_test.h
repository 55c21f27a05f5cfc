#pragma once
// The core's delay test as the statistics and the connectivity probes use it:
// "GET /proxies/<name>/delay?timeout=4000&url=<target>" on the controller.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/completion.h"
#include "base/http_types.h"
#include "core/core_contract.h"

namespace omra {

class ControllerClient;
class SelectionMemory;

// The core's own limit for one delay test, in milliseconds.
inline constexpr int kDelayTestTimeoutMs = 4000;
static_assert(kDelayTestTimeoutMs >= 1 && kDelayTestTimeoutMs <= core::kMaxDelayTimeoutMs,
              "the core refuses a delay timeout outside its 16-bit range");

// The address of a delay test of `proxyName` reaching `targetURL` on the
// controller at `controllerBase`; none when it cannot be formed.
std::optional<std::string> delayTestURL(std::string_view controllerBase, std::string_view proxyName,
                                        std::string_view targetURL);

// The group a delay test addresses: the remembered group, "SELECT" when none.
std::string delayTestTarget(const SelectionMemory& selection);

// The same, but when no group is remembered (or only "SELECT", what a fresh
// installation's settings hold), the core's node list decides
// (defaultSelectorGroup, "SELECT" when it names none): a configuration need
// not have a "SELECT" group. The completion runs on the calling thread when
// another group is remembered, otherwise on the transport's thread.
void resolveDelayTestTarget(ControllerClient& controller, const SelectionMemory& selection,
                            Completion<std::string> completion);

// The delay of a finished delay test: above 0 when the request succeeded with
// a 2xx status and a positive "delay"; 0 otherwise.
int64_t delayOfAnswer(const HttpResult& result);

}  // namespace omra
