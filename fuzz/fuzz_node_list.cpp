// The controller's node list (GET /proxies) as the page gets it, and the
// arguments of a selection.
#include "controller/node_list.h"
#include "fuzz_input.h"
#include "logging/web_log.h"

using namespace omra;

namespace {
class NullLog final : public WebLog {
 public:
  void appendWebLog(const Json&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = fuzz::json(fuzz::text(data, size));
  if (!value) return 0;
  NullLog log;
  (void)proxySummary(*value);
  (void)parseSetProxyArgs(*value);
  if (value->is_object()) {
    const Json proxies = value->contains("proxies") ? (*value)["proxies"] : *value;
    (void)orderedLeafProxyChoices(proxies);
    (void)selectorGroupContaining(proxies, "a");
    (void)isLeafProxyChoice(proxies, "a");
  }
  (void)normalizeProxiesForClient(*value, "节点选择", log);
  return 0;
}
