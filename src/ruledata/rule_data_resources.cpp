/*
 * Lists the rule-data files to fetch: three geo databases under the release base and one .mrs rule
 * set per listed name under the rule-set base. Each entry gives a download address, a local path,
 * a minimum size and whether it is MRS, and isValidRuleData judges a body against it.
 */
#include "ruledata/rule_data_resources.h"

#include "ruledata/mrs_format.h"

namespace omra {

namespace {

constexpr const char* kReleaseBase = "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest";
constexpr const char* kRuleSetBase = "https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat/meta/geo/geosite";

}  // namespace

const std::vector<std::string>& ruleSetNames() {
  static const std::vector<std::string> names = {
      "private", "cn",     "category-ads-all", "category-ai-!cn", "openai",    "anthropic",
      "google-gemini", "xai", "perplexity",     "cursor",          "github-copilot", "deepseek",
      "google",  "apple",  "microsoft",        "github",
  };
  return names;
}

std::vector<RuleDataResource> ruleDataResources(const std::filesystem::path& dataDirectory,
                                                const RuleDataBases& bases) {
  // An empty base falls back to the built-in default, so either base can be overridden alone.
  const std::string release = bases.releaseBase.empty() ? std::string(kReleaseBase) : bases.releaseBase;
  const std::string ruleSet = bases.ruleSetBase.empty() ? std::string(kRuleSetBase) : bases.ruleSetBase;
  std::vector<RuleDataResource> resources = {
      {"GeoIP.dat", release + "/geoip.dat", dataDirectory / "GeoIP.dat", 100000, false},
      {"GeoSite.dat", release + "/geosite.dat", dataDirectory / "GeoSite.dat", 100000, false},
      {"ASN.mmdb", release + "/GeoLite2-ASN.mmdb", dataDirectory / "ASN.mmdb", 1000000, false},
  };
  for (const auto& name : ruleSetNames()) {
    // "cn" is fetched from the rule-set base as "/cn.mrs" into ruleset/cn.mrs.
    resources.push_back({name + ".mrs", ruleSet + "/" + name + ".mrs",
                         dataDirectory / "ruleset" / (name + ".mrs"), 32, true});
  }
  return resources;
}

bool isValidRuleData(std::string_view data, const RuleDataResource& resource) {
  // A body shorter than minimumSize fails, and a non-MRS file passes on size alone. Every MRS file
  // is checked as a domain set.
  if (static_cast<long long>(data.size()) < resource.minimumSize) return false;
  if (!resource.isMRS) return true;
  return !mrsProblem(data, MrsBehavior::domain).has_value();
}

}  // namespace omra
