#pragma once
// The validators of the rule-data files and the time of the last update run,
// kept in ".omra-rule-update.json" of the data directory.
#include <filesystem>
#include <map>
#include <string>

namespace omra {

class WebLog;

struct RuleDataUpdateState {
  double lastCheckAt = 0;                           // seconds since 1970 UTC; informational only
  std::map<std::string, std::string> etags;         // resource name to its last ETag
  std::map<std::string, std::string> lastModified;  // resource name to its last Last-Modified
};

// The stored state; the empty state when the file is missing, unreadable,
// lacks one of its three keys or holds values of the wrong type.
RuleDataUpdateState loadRuleDataUpdateState(const std::filesystem::path& url);

// Writes the state compactly and atomically with mode 0600. A failure is only
// logged ("native.rules.update.state.error"): it never fails an update run.
void saveRuleDataUpdateState(const RuleDataUpdateState& state, const std::filesystem::path& url, WebLog& log);

}  // namespace omra
