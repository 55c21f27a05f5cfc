#pragma once
// The geo databases and rule sets the routing rules need: where each lives in
// the data directory, where it is downloaded from, and what a download must
// look like to be accepted.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

struct RuleDataResource {
  std::string name;                     // file name; key in state maps and log lines
  std::string remoteURL;                // absolute download URL
  std::filesystem::path destination;    // live file in the data directory
  long long minimumSize = 0;            // smallest acceptable download, bytes
  bool isMRS = false;                   // binary rule set: must start with the Zstandard magic
};

// Whether a download may replace the resource's file: at least `minimumSize`
// bytes; a rule set must also be a whole rule set of domain behaviour (the
// behaviour every rule provider of the configuration declares).
bool isValidRuleData(std::string_view data, const RuleDataResource& resource);

// The 16 rule sets, in order.
const std::vector<std::string>& ruleSetNames();

// Where the resources are downloaded from: the release files (geo databases)
// and the rule sets. An empty member means the built-in public location.
struct RuleDataBases {
  std::string releaseBase;
  std::string ruleSetBase;
};

// The 19 resources, in order, with destinations under `dataDirectory`.
std::vector<RuleDataResource> ruleDataResources(const std::filesystem::path& dataDirectory,
                                                const RuleDataBases& bases = {});

}  // namespace omra
