#pragma once
// The geo databases and rule sets the routing rules need: where each lives in
// the data directory, where it is downloaded from, and what a download must
// look like to be accepted.
#include <filesystem>
#include <string>
#include <vector>

namespace omra {

struct RuleDataResource {
  std::string name;                     // file name; key in state maps and log lines
  std::string remoteURL;                // absolute download URL
  std::filesystem::path destination;    // live file in the data directory
  long long minimumSize = 0;            // smallest acceptable download, bytes
  bool isMRS = false;                   // binary rule set: must start with the Zstandard magic
};

// The 16 rule sets, in order.
const std::vector<std::string>& ruleSetNames();

// The 19 resources, in order, with destinations under `dataDirectory`.
std::vector<RuleDataResource> ruleDataResources(const std::filesystem::path& dataDirectory);

}  // namespace omra
