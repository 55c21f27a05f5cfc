// The line-oriented YAML toolkit and the first-document rule: no input makes
// them fail, and a removed top-level key is gone in every spelling.
#include "base/error.h"
#include "config/local_overlay.h"
#include "config/subscription_document.h"
#include "config/yaml_lines.h"
#include "fuzz_input.h"

using namespace omra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  for (auto line : splitYamlLines(input)) {
    (void)classifyTopLevelLine(line);
    (void)flowMapName(line);
    (void)yamlScalarValue(line);
    (void)unquoteYamlScalar(line);
    (void)splitFlowList(line);
    (void)settingFlowMapScalar(line, "name", "x");
  }
  const std::string removed = removeTopLevelYamlBlocks(input, localAccessKeys());
  for (const auto& key : localAccessKeys()) {
    fuzz::require(!topLevelYamlKeyExists(key, removed), "a removed key is gone", key);
  }
  (void)appendingTopLevelYamlOverlay("port: 34210\n", input);
  (void)settingNestedYamlScalar(input, "dns", "enable", "true");
  try {
    (void)firstSubscriptionDocument(input);
  } catch (const Error&) {
    // A refused subscription is an answer too.
  }
  return 0;
}
