// Both normalization roads (the server-managed profile and the fallback) and
// the checked entry that chooses between them.
#include "base/error.h"
#include "config/subscription_normalization.h"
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
  if (size == 0) return 0;
  const bool tun = data[0] & 1;
  const char* mode = (data[0] & 2) ? "global" : "rule";
  const std::string_view input = fuzz::text(data + 1, size - 1);
  // Each road refuses what it cannot read for certain by throwing Error.
  for (int road = 0; road < 2; ++road) {
    try {
      (void)(road == 0 ? normalizedServerManagedConfigText(input, tun, mode, "s3cr3t")
                       : fallbackNormalizedConfigText(input, tun, mode, "节点选择", "s3cr3t"));
    } catch (const Error&) {
    }
  }
  (void)missingServerManagedProfileFeatures(input);
  (void)primaryProxyGroupName(input, "节点选择");
  NullLog log;
  try {
    const std::string out = normalizedConfigText(input, tun, std::nullopt, {mode, "节点选择", "s3cr3t"}, log);
    fuzz::require(out.find("external-controller: 127.0.0.1:34212") != std::string::npos,
                  "a normalized configuration keeps the local controller", out);
  } catch (const Error&) {
    // Refused: nothing is stored.
  }
  return 0;
}
